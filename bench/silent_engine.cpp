// An engine layer for the benchmarks: attach succeeds and popups go nowhere,
// so that a popup costs only its composition.
#include "platform/engine.h"

extern "C" int BRISALUN_CALL InitCVIRTEEx(void *, char **, void *) { return 1; }
extern "C" int BRISALUN_CALL CloseCVIRTE(void) { return 0; }
extern "C" int BRISALUN_CALL MessagePopup(const char *, const char *) { return 1; }
