// Keyed lookups against a model that cuts the stream into pieces itself.
#include "brisalun_dll.h"
#include "fuzz_support.h"
#include "stream_models.h"

// Both lookups run on one stream with the same key, and each is compared with the model for its
// value and final position. The input is consumed in a fixed order: flags, key, start, chunk, then
// the content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::input in(data, size);
  const std::uint8_t flags = in.byte();
  // With the top flag bit set no length byte is consumed and up to 300 bytes are requested, which
  // reaches keys longer than 255.
  const std::string key = in.text(flags & 0x80 ? 300 : in.byte() % 24);
  const std::uint16_t start_choice = in.u16();
  const std::size_t chunk = in.byte() % 80;  // 0: whole buffers
  const std::string content = in.rest();
  // The modulus is size + 1 so that the end of the stream is an entry position too: 20 bytes of
  // content give 0 to 20.
  const std::size_t entry = content.empty() ? 0 : start_choice % (content.size() + 1);
  // An odd number minus 100 stays odd, so this branch never yields 0: flags 1 gives -99 and flags
  // 255 gives 155.
  const std::int32_t mode = (flags & 1) ? static_cast<std::int32_t>(flags) - 100 : 0;

  fuzz::memory_stream stream(content, chunk);
  const fuzz::heap_buffer guarded_key = fuzz::heap_string(key);
  // Key and destination share 256 bytes: a 2-byte key leaves 254, a 255-byte key leaves 1. Longer
  // keys get one byte, enough for the empty string.
  const std::size_t destination = key.size() <= 255 ? 256 - key.size() : 1;

  {  // GetStringItem: from the beginning, position always restored.
    stream.seek(static_cast<long long>(entry));
    fuzz::heap_buffer value(destination);
    const stream_models::lookup_result expected = stream_models::lookup(content, key, 0);
    char *result = GetStringItem(stream.get(), guarded_key.bytes.get(), value.data());
    fuzz::expect(result == value.data(), "GetStringItem result is the destination");
    fuzz::expect(std::string(value.data()) == expected.value, "GetStringItem value");
    fuzz::expect(stream.position() == static_cast<long long>(entry), "GetStringItem position");
    fuzz::expect(!std::feof(stream.get()), "GetStringItem clears end-of-file");
    // Without a match only the terminating NUL may be written; the bytes after it must still hold
    // the buffer's fill value.
    if (!expected.found)
      fuzz::expect(value.contents().substr(1) == std::string(destination - 1, '\x5A'),
                   "GetStringItem writes one byte when nothing matches");
  }
  {  // GetStringItem_mode: position left after the piece, or restored.
    // The first lookup used the same stream, so the entry position is set again.
    stream.seek(static_cast<long long>(entry));
    fuzz::heap_buffer value(destination);
    const stream_models::lookup_result expected = stream_models::lookup(content, key, mode == 0 ? 0 : entry);
    GetStringItem_mode(stream.get(), guarded_key.bytes.get(), value.data(), mode);
    fuzz::expect(std::string(value.data()) == expected.value, "GetStringItem_mode value");
    const long long after = expected.found ? static_cast<long long>(expected.end)
                                           : static_cast<long long>(entry);
    fuzz::expect(stream.position() == after, "GetStringItem_mode position");
  }
  return 0;
}
