// Trims and item counting against models that rebuild the whole array.
#include "brisalun_dll.h"
#include "fuzz_support.h"

namespace {

using trim = void(BRISALUN_CALL *)(char *);

// The caller's array after a trim: the result and its NUL from the start,
// every byte after them as it was.
std::string model_array(const std::string &array, const std::string &result) {
  std::string after = array;
  // The result is never longer than the text, so the array keeps its size. Trimming the two spaces
  // from "  ab" gives "ab", a NUL, the old "b" and the old NUL.
  after.replace(0, result.size() + 1, result + '\0');
  return after;
}

// Only the space character counts, so a leading tab stays; text made of spaces alone becomes
// empty.
std::string without_leading_spaces(const std::string &s) {
  const std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// Each call gets a fresh copy, and the whole array is compared, so a stray write after the new NUL
// is noticed too.
void check(trim function, const std::string &text, const std::string &expected_array,
           const char *what) {
  fuzz::heap_buffer array = fuzz::heap_string(text);
  function(array.data());
  fuzz::expect(array.contents() == expected_array, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::input in(data, size);
  const std::uint8_t flags = in.byte();
  std::string text = in.text(size);
  if (flags & 1)  // mostly spaces
    for (char &c : text)
      if (static_cast<unsigned char>(c) % 3 != 0) c = ' ';
  const std::string array = text + '\0';

  std::string all;
  for (const char c : text)
    if (c != ' ') all += c;
  check(VQL_All_Trim, text, model_array(array, all), "VQL_All_Trim");

  check(VQL_LTrim, text, model_array(array, without_leading_spaces(text)), "VQL_LTrim");

  std::string right = array;
  // The right trim is modelled as a NUL over every trailing space, not just the first: "a" and two
  // spaces become "a" and three NULs.
  for (std::size_t i = text.size(); i > 0 && right[i - 1] == ' '; --i) right[i - 1] = '\0';
  check(VQL_RTrim, text, right, "VQL_RTrim");

  const std::string left = without_leading_spaces(text);
  std::string both = model_array(array, left);
  // The right trim starts at the end of the shifted text, so what lies after it stays. Two spaces,
  // "a" and a space become "a", two NULs, the old space and the old NUL.
  for (std::size_t i = left.size(); i > 0 && both[i - 1] == ' '; --i) both[i - 1] = '\0';
  check(VQL_Trim, text, both, "VQL_Trim");

  std::int32_t items = 0;
  bool inside = false;
  for (const char c : text) {
    // An item is a run of bytes from 0x21 to 0x7E; controls, spaces and bytes from 0x7F up
    // separate items. The casts keep high bytes from comparing as negative where char is signed.
    const bool printable = static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7F;
    if (printable && !inside) ++items;
    inside = printable;
  }
  const fuzz::heap_buffer counted = fuzz::heap_string(text);
  fuzz::expect(Count_item_in_string(counted.bytes.get()) == items, "Count_item_in_string");
  return 0;
}
