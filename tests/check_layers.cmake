# check_layers.cmake -- fails when an include runs up or across the library's layer order
#
# Run by ctest as: cmake -DSOURCE_DIR=<repo> -DLAYERS=core,engine,...
#   -DON_<layer>=<layers it builds on directly, comma-separated> ...
#   -DSUPPORT_ON=<layers tests/support builds on> -P check_layers.cmake
# (the top CMakeLists.txt passes the order it links by).
#
# A layer is a folder (core, engine/encode, ...), and an include belongs to
# the folder that holds its file.  A file in <layer>/ or tests/<layer>/ may
# include its own folder and any folder below it: the layers named in
# ON_<layer>, and theirs in turn.  Tests
# may also include tests/support and the tests of a layer below (fixtures).
# tests/support may include what SUPPORT_ON allows.  cli/ and examples/ see
# only the public header.  An include without a folder ("kq.h") is the
# public header or a file beside the includer, and always allowed.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR NOT DEFINED LAYERS)
  message(FATAL_ERROR "check_layers.cmake needs SOURCE_DIR and LAYERS")
endif()
string(REPLACE "," ";" layers "${LAYERS}")

set(problems "")

# Every layer builds only on layers listed before it, so the links have no
# cycle and "below" is well defined.
set(seen "")
foreach(layer IN LISTS layers)
  string(REPLACE "," ";" on_${layer} "${ON_${layer}}")
  foreach(below IN LISTS on_${layer})
    if(NOT below IN_LIST seen)
      string(APPEND problems "\n  ${layer} builds on ${below}, which is not below it in ${LAYERS}")
    endif()
  endforeach()
  list(APPEND seen ${layer})
endforeach()

# The layers a layer may reach: the closure of what it builds on.
foreach(layer IN LISTS layers)
  set(reach "")
  set(pending ${on_${layer}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND pending ${on_${next}})
    endif()
  endwhile()
  set(reach_${layer} ${reach})
endforeach()

# Checks every quoted include of the files in folder.  allowed: the folders
# the code may include; allowed_tests: the folders under tests/ it may include.
function(check_folder folder allowed allowed_tests)
  file(GLOB files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp
       ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
      if(NOT target MATCHES "/")
        continue()
      endif()
      # The folder that holds the included file is its layer (engine/encode
      # for "engine/encode/huffman.h").
      string(REGEX REPLACE "/[^/]*$" "" dir "${target}")
      set(ok FALSE)
      if(dir MATCHES "^tests/")
        string(REGEX REPLACE "^tests/" "" sub "${dir}")
        if(sub IN_LIST allowed_tests)
          set(ok TRUE)
        endif()
      elseif(dir IN_LIST allowed)
        set(ok TRUE)
      endif()
      if(NOT ok)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        string(APPEND problems "\n  ${name} includes \"${target}\"")
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" support_on "${SUPPORT_ON}")
set(support_reach "")
foreach(below IN LISTS support_on)
  list(APPEND support_reach ${below} ${reach_${below}})
endforeach()
foreach(layer IN LISTS layers)
  set(allowed ${layer} include ${reach_${layer}})
  check_folder(${layer} "${allowed}" "")
  check_folder(tests/${layer} "${allowed}" "${layer};support;${reach_${layer}}")
endforeach()
check_folder(tests/support "include;${support_reach}" "support")
check_folder(cli "cli;include" "")
check_folder(examples "include" "")

if(problems)
  message(FATAL_ERROR "includes that run against the layer order "
                      "(${LAYERS}, bottom to top):${problems}")
endif()
message(STATUS "every include runs down the layer order")
