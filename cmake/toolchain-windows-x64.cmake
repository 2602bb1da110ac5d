# 64-bit Windows (PE32+, x86-64); programs run under Wine, headless.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(BRISALUN_MINGW_TRIPLE x86_64-w64-mingw32)
# GCC cannot realign the stack in 64-bit Windows functions, yet may spill a
# 32-byte AVX register with an aligned move to a slot that is only 16-byte
# aligned (the pair search has an AVX2 form); encoded as unaligned moves,
# such spills cannot fault.  Aligned data moves as fast either way.
set(BRISALUN_ARCH_FLAGS "-Wa,-muse-unaligned-vector-move")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;win64")
