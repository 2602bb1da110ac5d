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

// Hexadecimal without leading zeros, written by hand: no formatter is linked
// into a library built without the C runtime's start-up code.
void put_address(const void *p, std::FILE *log) {
  auto value = reinterpret_cast<std::uintptr_t>(p);
  char digits[2 * sizeof value];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % 16];
    value /= 16;
  } while (value != 0);
  std::fputc(' ', log);
  while (n > 0) std::fputc(digits[--n], log);
}
}  // namespace

extern "C" int BRISALUN_CALL InitCVIRTEEx(void *instance, char **argv, void *reserved) {
  if (std::FILE *log = open_log()) {
    std::fputs("attach", log);
    put_address(instance, log);
    put_address(argv, log);
    put_address(reserved, log);
    std::fputc('\n', log);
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
