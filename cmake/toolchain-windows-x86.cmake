# 32-bit Windows (PE32, i386), the hosts' own platform; programs run under
# 32-bit Wine, headless, where the machine runs 32-bit programs at all (the
# tests find out).  SSE2 arithmetic, so that no result depends on the x87
# precision a caller has set.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(BRISALUN_MINGW_TRIPLE i686-w64-mingw32)
set(BRISALUN_ARCH_FLAGS "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;win32")
