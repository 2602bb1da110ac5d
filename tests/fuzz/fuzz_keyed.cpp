// Keyed lookups against a model that cuts the stream into pieces itself.
#include "brisalun_dll.h"
#include "fuzz_support.h"

namespace {

struct model_result {
  bool found;
  std::string value;
  std::size_t end;  // offset just after the matching piece
};

// Pieces as a 256-byte line read delivers them: up to and including a line
// feed, at most 255 bytes.
model_result model_lookup(const std::string &content, std::size_t start, const std::string &key) {
  std::size_t at = start;
  while (at < content.size()) {
    std::size_t end = at;
    while (end < content.size() && end - at < 255) {
      if (content[end++] == '\n') break;
    }
    const std::string piece = content.substr(at, end - at);
    if (key.size() <= piece.size() && piece.compare(0, key.size(), key) == 0) {
      std::string value;
      for (std::size_t i = key.size(); i < piece.size() && piece[i] != '\0' && piece[i] != '\n'; ++i)
        value += piece[i];
      return {true, value, end};
    }
    at = end;
  }
  return {false, "", 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string key = in.text(flags & 0x80 ? 300 : in.byte() % 24);
  const std::uint16_t start_choice = in.u16();
  const std::size_t chunk = in.byte() % 80;  // 0: whole buffers
  const std::string content = in.rest();
  const std::size_t entry = content.empty() ? 0 : start_choice % (content.size() + 1);
  const std::int32_t mode = (flags & 1) ? static_cast<std::int32_t>(flags) - 100 : 0;

  fuzz::memory_stream stream(content, chunk);
  const fuzz::heap_buffer guarded_key = fuzz::heap_string(key);
  const std::size_t destination = key.size() <= 255 ? 256 - key.size() : 1;

  {  // GetStringItem: from the beginning, position always restored.
    stream.seek(static_cast<long long>(entry));
    fuzz::heap_buffer value(destination);
    const model_result expected = model_lookup(content, 0, key);
    char *result = GetStringItem(stream.get(), guarded_key.bytes.get(), value.data());
    fuzz::expect(result == value.data(), "GetStringItem result is the destination");
    fuzz::expect(std::string(value.data()) == expected.value, "GetStringItem value");
    fuzz::expect(stream.position() == static_cast<long long>(entry), "GetStringItem position");
    fuzz::expect(!std::feof(stream.get()), "GetStringItem clears end-of-file");
    if (!expected.found)
      fuzz::expect(value.contents().substr(1) == std::string(destination - 1, '\x5A'),
                   "GetStringItem writes one byte when nothing matches");
  }
  {  // GetStringItem_mode: position left after the piece, or restored.
    stream.seek(static_cast<long long>(entry));
    fuzz::heap_buffer value(destination);
    const model_result expected = model_lookup(content, mode == 0 ? 0 : entry, key);
    GetStringItem_mode(stream.get(), guarded_key.bytes.get(), value.data(), mode);
    fuzz::expect(std::string(value.data()) == expected.value, "GetStringItem_mode value");
    const long long after = expected.found ? static_cast<long long>(expected.end)
                                           : static_cast<long long>(entry);
    fuzz::expect(stream.position() == after, "GetStringItem_mode position");
  }
  return 0;
}
