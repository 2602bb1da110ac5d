// Popup composition against std::to_chars, through an engine that keeps
// the last message.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "brisalun_dll.h"
#include "fuzz_support.h"
#include "platform/engine.h"

namespace {
// Each popup overwrites the texts, so the counter is what shows that a call raised exactly one.
std::string last_title;
std::string last_message;
int popups = 0;
}  // namespace

extern "C" int BRISALUN_CALL InitCVIRTEEx(void *, char **, void *) { return 1; }
extern "C" int BRISALUN_CALL CloseCVIRTE(void) { return 0; }
extern "C" int BRISALUN_CALL MessagePopup(const char *title, const char *message) {
  // Assigning to a std::string copies the text, so it can be checked after the caller's buffer is
  // gone.
  last_title = title;
  last_message = message;
  ++popups;
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::input in(data, size);
  const std::string title = in.text(in.byte());
  // Labels of up to 159 bytes go past the 99-character limit, so the cut can fall in the label, at
  // the line feed or in the value.
  const std::string label = in.text(in.u16() % 160);
  const std::string raw = in.bytes(4) + std::string(4, '\0');
  float number;
  std::memcpy(&number, raw.data(), sizeof number);
  const std::string value = in.text(size);

  const fuzz::heap_buffer t = fuzz::heap_string(title), l = fuzz::heap_string(label),
                          v = fuzz::heap_string(value);
  popups = 0;
  VQL_StrValuePopup(t.bytes.get(), l.bytes.get(), v.bytes.get());
  fuzz::expect(popups == 1 && last_title == title, "one popup with the title");
  // With a 98-character label the line feed is the 99th character and nothing of the value
  // remains.
  fuzz::expect(last_message == (label + "\n" + value).substr(0, 99), "string composition");

  popups = 0;
  VQL_ValuePopup(t.bytes.get(), l.bytes.get(), number);
  fuzz::expect(popups == 1 && last_title == title, "one popup with the title");
  if (std::isfinite(number)) {
    char digits[64];
    // General format with precision 6 is defined to match %g in the C locale. The float is widened
    // to double first, as it would be when passed to printf.
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(number),
                                   std::chars_format::general, 6).ptr;
    // The longest texts have a sign, six digits, a point and a two-digit exponent, as in
    // -1.17549e-38.
    fuzz::expect(end - digits <= 12, "a float's %g text is at most 12 characters");
    fuzz::expect(last_message == (label + "\n" + std::string(digits, end)).substr(0, 99),
                 "number composition");
  } else {
    // The spelling of infinities and NaN depends on the C library, so only the length limit and
    // the label part are compared.
    fuzz::expect(last_message.size() <= 99 && last_message.compare(0, std::min<std::size_t>(label.size() + 1, 99),
                                                               (label + "\n").substr(0, 99)) == 0,
                 "label of a non-finite number");
  }
  return 0;
}
