// Pattern seek against a brute-force search.
#include "brisalun_dll.h"
#include "fuzz_support.h"
#include "stream_models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::input in(data, size);
  const std::uint8_t flags = in.byte();
  // The long range is 250 to 261, on both sides of the 256-byte limit; the short one is 0 to 11
  // and includes the empty pattern.
  const std::size_t pattern_length = (flags & 0x80) ? 250 + in.byte() % 12 : in.byte() % 12;
  // A small alphabet for short patterns makes broken partial matches common.
  std::string pattern = in.text(pattern_length);
  const std::uint16_t start_choice = in.u16();
  const std::size_t chunk = in.byte() % 80;  // 0: whole buffers
  std::string content = in.rest();
  if (flags & 0x40) {
    for (char &c : pattern) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 1));
    // The content is reduced to the same two letters as the pattern, since otherwise the two would
    // hardly ever match.
    for (char &c : content) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 1));
  }
  const std::size_t entry = content.empty() ? 0 : start_choice % (content.size() + 1);
  // The flag bit tested is the lowest, so a mode taken from flags is odd and never 0.
  const std::int32_t mode = (flags & 1) ? static_cast<std::int32_t>(flags) : 0;

  fuzz::memory_stream stream(content, chunk);
  // The entry position is set for mode 0 as well, because a failed search from the beginning must
  // still return there.
  stream.seek(static_cast<long long>(entry));
  const fuzz::heap_buffer guarded_pattern = fuzz::heap_string(pattern);
  const std::int32_t found =
      Move_File_Pointer_next_string(stream.get(), guarded_pattern.bytes.get(), mode);

  // Longer patterns are refused.
  const long long expected =
      pattern.size() <= 256 ? stream_models::seek(content, pattern, mode == 0 ? 0 : entry) : -1;
  // The value -1 covers both no match and a refused pattern: a 257-byte pattern must give 0 and
  // leave the position at the entry, even if the content holds it.
  fuzz::expect(found == (expected >= 0 ? 1 : 0), "found flag");
  fuzz::expect(stream.position() == (expected >= 0 ? expected : static_cast<long long>(entry)),
               "position after the seek");
  return 0;
}
