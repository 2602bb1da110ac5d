// File name and extension against a model built from std::string searches.
#include <cstring>

#include "brisalun_dll.h"
#include "fuzz_support.h"

namespace {

struct extension_model {
  std::size_t dot;  // start of the replaced text
  std::size_t end;  // end of the last component
};

extension_model model_extension(const std::string &path) {
  const std::size_t last = path.find_last_not_of('\\');
  if (last == std::string::npos) return {path.size(), path.size()};
  const std::size_t end = last + 1;
  const std::size_t slash = path.rfind('\\', last);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.', last);
  if (dot == std::string::npos || dot <= start) return {end, end};
  return {dot, end};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string extension = in.text(in.byte() % 90);
  std::string path = in.text(size);
  if (flags & 1)  // few distinct characters: many separators and dots
    for (char &c : path) c = "\\.a/:"[static_cast<unsigned char>(c) % 5];

  {  // Extract_Filename_only into exactly 260 bytes, and into the path itself.
    const std::size_t slash = path.rfind('\\');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string expected = name.size() <= 259 ? name : "";
    const fuzz::heap_buffer source = fuzz::heap_string(path);
    fuzz::heap_buffer out(260);
    Extract_Filename_only(source.bytes.get(), out.data());
    fuzz::expect(std::string(out.data()) == expected, "Extract_Filename_only");
    fuzz::heap_buffer in_place = fuzz::heap_string(path);
    Extract_Filename_only(in_place.data(), in_place.data());
    fuzz::expect(std::string(in_place.data()) == expected, "Extract_Filename_only in place");
  }

  const extension_model model = model_extension(path);
  {  // ZT_Get_FileExtension into exactly 79 bytes.
    const std::string found = path.substr(model.dot, model.end - model.dot);
    const fuzz::heap_buffer source = fuzz::heap_string(path);
    fuzz::heap_buffer out(79);
    ZT_Get_FileExtension(source.bytes.get(), out.data());
    fuzz::expect(std::string(out.data()) == (found.size() <= 78 ? found : ""), "ZT_Get_FileExtension");
  }
  {  // ZT_change_extension in an array of exactly the largest result.
    const std::string expected =
        path.substr(0, model.dot) + extension + path.substr(model.end);
    fuzz::heap_buffer array(path.size() + extension.size() + 1);
    std::memcpy(array.data(), path.c_str(), path.size() + 1);
    const fuzz::heap_buffer new_extension = fuzz::heap_string(extension);
    ZT_change_extension(array.data(), new_extension.bytes.get());
    fuzz::expect(std::string(array.data()) == expected, "ZT_change_extension");
  }
  return 0;
}
