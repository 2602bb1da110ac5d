// String utilities: space trimming in place and item counting.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "brisalun_dll.h"

extern "C" void BRISALUN_CALL VQL_All_Trim(char *text) {
  // Compacts in place: the write index never passes the read index, so only
  // the result and its NUL are written.
  std::size_t kept = 0;
  for (std::size_t i = 0; text[i] != '\0'; ++i)
    if (text[i] != ' ') text[kept++] = text[i];
  text[kept] = '\0';
}

extern "C" void BRISALUN_CALL VQL_LTrim(char *text) {
  std::size_t first = 0;
  while (text[first] == ' ') ++first;
  if (first == 0) return;
  std::memmove(text, text + first, std::strlen(text + first) + 1);
}

extern "C" void BRISALUN_CALL VQL_RTrim(char *text) {
  // Every trailing space becomes a NUL, not only the first of them.
  for (std::size_t end = std::strlen(text); end > 0 && text[end - 1] == ' ';
       --end)
    text[end - 1] = '\0';
}

extern "C" void BRISALUN_CALL VQL_Trim(char *text) {
  VQL_LTrim(text);
  VQL_RTrim(text);
}

extern "C" std::int32_t BRISALUN_CALL Count_item_in_string(const char *text) {
  // An item is a run of printable ASCII other than space; every other byte,
  // 0x7F and 0x80..0xFF included, separates.
  std::int32_t items = 0;
  bool in_item = false;
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text);
       *c != 0; ++c) {
    const bool item_char = *c >= 0x21 && *c <= 0x7E;
    if (in_item && !item_char) ++items;
    in_item = item_char;
  }
  return in_item ? items + 1 : items;
}
