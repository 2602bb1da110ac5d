# 32-bit Windows (PE32, i386), the hosts' own platform.  No 32-bit Windows
# program can run on this build machine: the tests of this leg examine the
# files that the build produces.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(BRISALUN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
