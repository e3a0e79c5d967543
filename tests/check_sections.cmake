# check_sections.cmake -- each section of kq.h names the files that implement its exports
#
# Run by ctest as: cmake -DSOURCE_DIR=<repo> -DLAYERS=core,engine,... -P check_sections.cmake
# A section is the text between two "/* ===...=== */" lines and what follows
# up to the next; an export declared after it must be defined in a file the
# banner names, either whole ("archive/header_search.cpp") or by its name
# after the folder ("In member/: member_header.cpp ...").

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR NOT DEFINED LAYERS)
  message(FATAL_ERROR "check_sections.cmake needs SOURCE_DIR and LAYERS")
endif()
string(REPLACE "," ";" layers "${LAYERS}")

# Where each export is defined.
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(source IN LISTS sources)
    file(READ ${SOURCE_DIR}/${source} text)
    string(REGEX MATCHALL "KQ_API (kq[A-Za-z0-9_]*)\\(" definitions "${text}")
    foreach(definition IN LISTS definitions)
      string(REGEX REPLACE "KQ_API (kq[A-Za-z0-9_]*)\\(" "\\1" name "${definition}")
      set(defined_${name} ${source})
    endforeach()
  endforeach()
endforeach()

# kq.h line by line; its semicolons would split the list, so they go first.
file(READ ${SOURCE_DIR}/include/kq.h header)
string(REPLACE ";" "," header "${header}")
string(REPLACE "\n" ";" lines "${header}")
set(problems "")
set(banner "")
set(in_banner FALSE)
set(checked 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^/\\* =+ \\*/$")
    if(in_banner)
      set(in_banner FALSE)
    else()
      set(in_banner TRUE)
      set(banner "")
    endif()
  elseif(in_banner)
    string(APPEND banner " ${line}")
  elseif(line MATCHES "KQ_API (kq[A-Za-z0-9_]*)\\(")
    set(name ${CMAKE_MATCH_1})
    math(EXPR checked "${checked} + 1")
    if(NOT DEFINED defined_${name})
      string(APPEND problems "\n  ${name} is defined in none of ${LAYERS}")
      continue()
    endif()
    set(source ${defined_${name}})
    get_filename_component(folder ${source} DIRECTORY)
    get_filename_component(file ${source} NAME)
    string(FIND "${banner}" "${source}" whole)
    string(FIND "${banner}" "${folder}/" in_folder)
    string(FIND "${banner}" "${file}" by_name)
    if(whole EQUAL -1 AND (in_folder EQUAL -1 OR by_name EQUAL -1))
      string(STRIP "${banner}" shown)
      string(APPEND problems "\n  ${name} is in ${source}, which its section does not name:"
                    "\n    ${shown}")
    endif()
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "kq.h's sections do not name where their exports live:${problems}")
endif()
message(STATUS "each of ${checked} exports is in a file its section of kq.h names")
