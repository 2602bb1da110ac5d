// Load entries of the library.  They are never exported: the loader (or, on
// ELF systems, the library's constructor and destructor) calls them.
#ifndef BRISALUN_LOAD_CYCLE_H
#define BRISALUN_LOAD_CYCLE_H

#include <cstdint>

#include "brisalun_dll.h"

namespace brisalun {
// Published Windows notification reason codes.
inline constexpr std::uint32_t kProcessDetach = 0;
inline constexpr std::uint32_t kProcessAttach = 1;
inline constexpr std::uint32_t kThreadAttach = 2;
inline constexpr std::uint32_t kThreadDetach = 3;
}  // namespace brisalun

extern "C" {
// Process attach: attaches to the run-time engine with (instance, null,
// null) and returns 0 to refuse the load when that fails, 1 otherwise.
// Process detach: detaches (ignoring the outcome) and returns 1.  Every other
// reason: returns 1 and calls nothing.  `reserved` is never looked at.
int BRISALUN_CALL DllMain(void *instance, std::uint32_t reason, void *reserved);

// Calls DllMain with its arguments unchanged and returns what it returns.
// The MinGW startup code calls a function of this name as well as DllMain on
// every notification; under its own link name here, it is not bound to that
// call, so each notification reaches DllMain once.
int BRISALUN_CALL DllEntryPoint(void *instance, std::uint32_t reason,
                                void *reserved)
#if defined(__MINGW32__)
    __asm__("brisalun_DllEntryPoint")
#endif
    ;
}

#endif
