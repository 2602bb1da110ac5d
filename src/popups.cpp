// Value popups: a label and a value composed into a two-line message.
#include <cstdio>

#include "brisalun_dll.h"
#include "platform/engine.h"

namespace {
// The composed message holds at most 99 characters; a longer composition is
// cut there.
constexpr int kMessageBytes = 100;
}  // namespace

extern "C" void BRISALUN_CALL VQL_ValuePopup(const char *title,
                                              const char *label, float value) {
  char message[kMessageBytes];
  std::snprintf(message, sizeof message, "%s\n%g", label,
                static_cast<double>(value));
  (void)MessagePopup(title, message);
}

extern "C" void BRISALUN_CALL VQL_StrValuePopup(const char *title,
                                                 const char *label,
                                                 const char *value) {
  char message[kMessageBytes];
  std::snprintf(message, sizeof message, "%s\n%s", label, value);
  (void)MessagePopup(title, message);
}
