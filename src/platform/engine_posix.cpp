// Engine layer for POSIX systems.  There is no engine to attach to, and the
// popup is a note on standard error so that a host never blocks on it.
#include <cstdio>

#include "engine.h"

extern "C" int BRISALUN_CALL InitCVIRTEEx(void * /*instance*/,
                                          char ** /*argv*/,
                                          void * /*reserved*/) {
  return 1;
}

extern "C" int BRISALUN_CALL CloseCVIRTE(void) { return 0; }

extern "C" int BRISALUN_CALL MessagePopup(const char *title,
                                          const char *message) {
  // One lock for the whole popup keeps it in one piece beside other threads.
  flockfile(stderr);
  std::fputc('[', stderr);
  std::fputs(title, stderr);
  std::fputs("]\n", stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  funlockfile(stderr);
  return 1;
}
