// ELF systems have no loader notifications: the shared object's constructor
// and destructor deliver process attach and detach to DllMain instead, with
// the object's load address as its module handle.
#include <dlfcn.h>

#include "load_cycle.h"

namespace {

void *module_handle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&DllMain), &info) == 0) return nullptr;
  return info.dli_fbase;
}

// An ELF constructor cannot refuse the load; a failed attach leaves the
// library loaded, and the detach that follows is the engine's to ignore.
__attribute__((constructor)) void on_process_attach() {
  (void)DllMain(module_handle(), brisalun::kProcessAttach, nullptr);
}

__attribute__((destructor)) void on_process_detach() {
  (void)DllMain(module_handle(), brisalun::kProcessDetach, nullptr);
}

}  // namespace
