# Shared part of the Windows cross toolchains (Debian mingw-w64, the -posix
# compiler variants: the -win32 ones have no std::mutex).  Expects
# BRISALUN_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${BRISALUN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISALUN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRISALUN_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${BRISALUN_MINGW_TRIPLE}-dlltool)
set(CMAKE_NM ${BRISALUN_MINGW_TRIPLE}-nm)
set(CMAKE_FIND_ROOT_PATH /usr/${BRISALUN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No libgcc, libstdc++ or winpthread DLLs: every program and DLL links them in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
