// An engine layer that writes each attach and detach as a line to the file
// named by BRISALUN_ENGINE_LOG, so that a test can see what the real loader
// delivered to DllMain: "attach INSTANCE ARGV RESERVED" (hexadecimal) and
// "detach".
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/engine.h"

namespace {
std::FILE *open_log() {
  const char *path = std::getenv("BRISALUN_ENGINE_LOG");
  return path == nullptr ? nullptr : std::fopen(path, "ab");
}

unsigned long long as_number(const void *p) {
  return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p));
}
}  // namespace

extern "C" int BRISALUN_CALL InitCVIRTEEx(void *instance, char **argv, void *reserved) {
  if (std::FILE *log = open_log()) {
    std::fprintf(log, "attach %llx %llx %llx\n", as_number(instance), as_number(argv),
                 as_number(reserved));
    std::fclose(log);
  }
  return 1;
}

extern "C" int BRISALUN_CALL CloseCVIRTE(void) {
  if (std::FILE *log = open_log()) {
    std::fputs("detach\n", log);
    std::fclose(log);
  }
  return 0;
}

extern "C" int BRISALUN_CALL MessagePopup(const char *, const char *) { return 1; }
