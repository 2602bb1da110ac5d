// Engine layer for Windows.  Attaching needs nothing beyond what the loader
// has done, and it leaves the floating-point state of the caller alone; the
// popup is a modal message box.
#include <windows.h>

#include "engine.h"

extern "C" int BRISALUN_CALL InitCVIRTEEx(void * /*instance*/,
                                          char ** /*argv*/,
                                          void * /*reserved*/) {
  return 1;
}

extern "C" int BRISALUN_CALL CloseCVIRTE(void) { return 0; }

extern "C" int BRISALUN_CALL MessagePopup(const char *title,
                                          const char *message) {
  return MessageBoxA(nullptr, message, title, MB_OK | MB_TASKMODAL);
}
