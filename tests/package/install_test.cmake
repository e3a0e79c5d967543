# install_test.cmake -- installs the build into a temporary prefix and builds a
# program outside the project against it: with find_package, with pkg-config,
# and with kq as a subproject.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSANITIZE=ON|OFF -DC_COMPILER=... -P install_test.cmake
set(work ${BUILD_DIR}/package-test)
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${shown}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# GNUInstallDirs chose the library directory when the build was configured.
file(GLOB_RECURSE pc_file ${prefix}/*/kq.pc)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(libdir ${pc_dir} DIRECTORY)
foreach(expected ${libdir}/libkq.so ${libdir}/libkq.so.3 ${libdir}/libkq.so.3.1
        ${prefix}/include/kq.h ${prefix}/bin/kq ${prefix}/share/man/man1/kq.1
        ${libdir}/cmake/kq/kqConfig.cmake ${libdir}/cmake/kq/kqConfigVersion.cmake)
  if(NOT EXISTS ${expected})
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
if(NOT IS_SYMLINK ${libdir}/libkq.so OR NOT IS_SYMLINK ${libdir}/libkq.so.3)
  message(FATAL_ERROR "the SONAME links are not links")
endif()
file(GLOB internal LIST_DIRECTORIES true ${prefix}/include/*)
list(REMOVE_ITEM internal ${prefix}/include/kq.h)
if(internal)
  message(FATAL_ERROR "more than kq.h installed: ${internal}")
endif()

# The installed archiver finds its library without help.
run(${prefix}/bin/kq --version)
if(NOT last_output MATCHES "^kq 3\\.1 ")
  message(FATAL_ERROR "kq --version says: ${last_output}")
endif()

# find_package
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${work}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_C_FLAGS=${flags}
    -DCMAKE_EXE_LINKER_FLAGS=${flags})
run(${CMAKE_COMMAND} --build ${work}/cmake-build)
run(${work}/cmake-build/consumer)
message(STATUS "find_package: ${last_output}")

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs kq)
string(STRIP "${last_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${extra} ${SOURCE_DIR}/tests/package/consumer/main.c ${pc_flags}
    -Wl,-rpath,${libdir} -o ${work}/pc-consumer)
run(${work}/pc-consumer)
message(STATUS "pkg-config: ${last_output}")
run(${PKG_CONFIG} --modversion kq)
if(NOT last_output MATCHES "^3\\.1")
  message(FATAL_ERROR "pkg-config reports version ${last_output}")
endif()

# add_subdirectory: only the library, and only include/ public.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${work}/sub-build
    -DKQ_SOURCE=${SOURCE_DIR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_C_FLAGS=${flags}
    -DCMAKE_EXE_LINKER_FLAGS=${flags})
run(${CMAKE_COMMAND} --build ${work}/sub-build --parallel 8)
run(${work}/sub-build/consumer)
message(STATUS "subproject: ${last_output}")
file(REMOVE_RECURSE ${work})
