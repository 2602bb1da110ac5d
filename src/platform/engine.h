// The run-time engine layer the library sits on: attach and detach at load
// and unload, and the message popup.  One implementation per OS lives beside
// this header; the unit tests substitute a recording fake.  None of these is
// exported from the library.
#ifndef BRISALUN_PLATFORM_ENGINE_H
#define BRISALUN_PLATFORM_ENGINE_H

#include "brisalun_dll.h"

extern "C" {
// Attaches the library (module `instance`) to the engine.  `argv` and
// `reserved` are always null here.  Returns 0 when attaching failed, any
// other value when the engine is ready.
int BRISALUN_CALL InitCVIRTEEx(void *instance, char **argv, void *reserved);

// Detaches the library.  Does nothing when no attach succeeded before it.
// The result carries no meaning for the library.
int BRISALUN_CALL CloseCVIRTE(void);

// Shows `message` under `title` and returns once the user has seen it.  The
// library does not use the result.
int BRISALUN_CALL MessagePopup(const char *title, const char *message);
}

#endif
