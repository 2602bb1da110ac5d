// Library frame: the load cycle.  The attach itself is remembered by the
// engine; DllMain keeps no state of its own.
#include "load_cycle.h"
#include "platform/engine.h"

extern "C" int BRISALUN_CALL DllMain(void *instance, std::uint32_t reason,
                                     void * /*reserved*/) {
  switch (reason) {
    case brisalun::kProcessAttach:
      return InitCVIRTEEx(instance, nullptr, nullptr) != 0 ? 1 : 0;
    case brisalun::kProcessDetach:
      (void)CloseCVIRTE();
      return 1;
    default:  // thread attach/detach and any unknown reason
      return 1;
  }
}

extern "C" int BRISALUN_CALL DllEntryPoint(void *instance,
                                           std::uint32_t reason,
                                           void *reserved) {
  return DllMain(instance, reason, reserved);
}
