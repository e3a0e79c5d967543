# mingw-w64-i686.cmake -- cross-builds kq.dll, kq.exe and the tests for 32-bit Windows
# with Debian's g++-mingw-w64-i686.  The -posix compilers are used throughout:
# GoogleTest needs their thread model, and one C++ runtime for the library and
# the tests keeps the test builds' static libraries linkable together.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KQ_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KQ_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${KQ_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${KQ_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages built for the target (GoogleTest) live in the build tree and are
# named by GTest_DIR; a search of its own finds only the target's packages,
# never the build machine's GoogleTest, so that without GTest_DIR the tests
# are simply off.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the target's packages only (the benchmarks ask it for
# their peers), never at the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KQ_MINGW_PREFIX}/lib/pkgconfig)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
