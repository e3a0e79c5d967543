# install_test.cmake -- installs the Windows build into a fresh prefix and checks what a
# Windows user gets: kq.dll and kq.exe stripped, each with its NAME.debug beside it;
# kq.exe's version resource and UTF-8 manifest; kq.lib and the decorated kq.def; and
# a C program compiled in Visual C++'s mode (clang-cl) under each packing and C
# standard, linked with /SAFESEH (lld-link) against the installed kq.h and kq.lib,
# then run.
#
# BUILD_DIR, SOURCE_DIR, OBJDUMP, RC (windres), EMULATOR (wine, or empty),
# CLANG_CL, LLD_LINK, DLLTOOL (llvm-dlltool; the last three may be NOTFOUND).
set(work ${BUILD_DIR}/install_test)
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY ${work})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/kq.dll bin/kq.exe bin/kq.dll.debug bin/kq.exe.debug include/kq.h lib/kq.def
             lib/libkq.dll.a)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Stripped, with a link to the debug information, which is whole beside it.
foreach(binary kq.dll kq.exe)
  run(${OBJDUMP} -h ${prefix}/bin/${binary})
  if(out MATCHES "\\.debug_")
    message(FATAL_ERROR "${binary} is installed with its debug information")
  endif()
  if(NOT out MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "${binary} does not name its debug file")
  endif()
  run(${OBJDUMP} -h ${prefix}/bin/${binary}.debug)
  if(NOT out MATCHES "\\.debug_info" OR NOT out MATCHES "\\.debug_line")
    message(FATAL_ERROR "${binary}.debug lacks the debug information")
  endif()
  file(SIZE ${prefix}/bin/${binary} installed)
  file(SIZE ${prefix}/bin/${binary}.debug debug)
  message(STATUS "${binary}: ${installed} bytes installed, ${debug} bytes in ${binary}.debug")
endforeach()
# The stripped DLL still exports its functions and imports only system DLLs.
run(${OBJDUMP} -p ${prefix}/bin/kq.dll)
string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${out}")
foreach(import IN LISTS imports)
  if(NOT import MATCHES "DLL Name: (KERNEL32|msvcrt)\\.dll")
    message(FATAL_ERROR "the installed kq.dll imports ${import}")
  endif()
endforeach()
if(NOT out MATCHES "kqProcessArchive")
  message(FATAL_ERROR "the installed kq.dll exports no kqProcessArchive")
endif()

# The stripped programs still run.
run(${EMULATOR} ${prefix}/bin/kq.exe --version)
if(NOT out MATCHES "3\\.1")
  message(FATAL_ERROR "the installed kq.exe --version says: ${out}")
endif()

# kq.exe: the version resource as kq.dll's, an application's, with its manifest.
run(${RC} -i ${prefix}/bin/kq.exe -O rc)
if(NOT out MATCHES "FILEVERSION 3, 1, 0, 0" OR NOT out MATCHES "FILETYPE 0x1\n"
   OR NOT out MATCHES "\"OriginalFilename\", \"kq.exe\"")
  message(FATAL_ERROR "kq.exe has no version resource of its own:\n${out}")
endif()
if(NOT out MATCHES "activeCodePage[^\n]*>UTF-8<")
  message(FATAL_ERROR "kq.exe's manifest does not ask for the UTF-8 code page:\n${out}")
endif()

# Visual C++: a short-import kq.lib that /SAFESEH takes.
if(NOT CLANG_CL OR NOT LLD_LINK OR NOT DLLTOOL)
  message("SKIPPED: package_install_msvc_link: clang-cl, lld-link or llvm-dlltool not found "
          "(scripts/install-deps.sh --windows installs them)")
  return()
endif()
if(NOT EXISTS ${prefix}/lib/kq.lib)
  message(FATAL_ERROR "no kq.lib installed")
endif()
# The program needs three functions of KERNEL32 and no C runtime.
file(WRITE ${work}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n    GetStdHandle@4\n"
                                "    WriteFile@20\n    ExitProcess@4\n")
run(${DLLTOOL} -m i386 -k -d kernel32.def -D kernel32.dll -l kernel32.lib)
set(variants "default" "-Zp1" "-Zp2" "/clang:-std=c89" "/clang:-std=c99" "/clang:-std=c11 -Zp1")
set(index 0)
foreach(variant IN LISTS variants)
  set(shown "${variant}")
  if(variant STREQUAL "default")
    set(variant "")
  endif()
  string(REPLACE " " ";" flags "${variant}")
  set(exe ${prefix}/bin/msvc_link_${index}.exe)
  run(${CLANG_CL} --target=i686-pc-windows-msvc -nologo -c -W4 -WX -GS- /clang:-ffreestanding
      ${flags} -I${prefix}/include -Fomsvc_link.obj -- ${SOURCE_DIR}/tests/win32/msvc_link_test.c)
  run(${LLD_LINK} -nologo -safeseh -subsystem:console -entry:Entry -nodefaultlib msvc_link.obj
      ${prefix}/lib/kq.lib kernel32.lib -out:${exe})
  run(${EMULATOR} ${exe})
  if(NOT out MATCHES "linked and ran: 0 failures")
    message(FATAL_ERROR "the Visual C++ program (${shown}) says: ${out}")
  endif()
  message(STATUS "Visual C++ mode, ${shown}: compiled, linked with /SAFESEH, ran")
  math(EXPR index "${index} + 1")
endforeach()
