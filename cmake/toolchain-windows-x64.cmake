# 64-bit Windows (PE32+, x86-64); programs run under Wine, headless.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(BRISALUN_MINGW_TRIPLE x86_64-w64-mingw32)
set(BRISALUN_ARCH_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;win64")
