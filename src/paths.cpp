// Path and file utilities: file name and extension of backslash-separated
// paths, and the size of a named file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "brisalun_dll.h"

namespace {

constexpr char kSeparator = '\\';
constexpr std::size_t kMaxFileNameLength = 259;  // 260 bytes with the NUL
constexpr std::size_t kMaxExtensionLength = 78;  // 79 bytes with the NUL

// The extension of a path's last component as offsets into the path:
// [dot, component_end) is the extension (empty when dot == component_end),
// and [component_end, length) holds the backslashes that may follow.
struct extension_span {
  std::size_t dot;
  std::size_t component_end;
  std::size_t length;
};

// The last component is the last run of characters other than the
// backslash.  Its extension starts at its last dot, unless that dot is the
// component's first character.  A path without components has an empty
// extension at its end.
extension_span find_extension(const char *path) {
  const std::size_t length = std::strlen(path);
  std::size_t end = length;
  while (end > 0 && path[end - 1] == kSeparator) --end;
  std::size_t start = end;
  while (start > 0 && path[start - 1] != kSeparator) --start;
  if (end == 0) return {length, length, length};
  for (std::size_t k = end - 1; k > start; --k)
    if (path[k] == '.') return {k, end, length};
  return {end, end, length};
}

}  // namespace

extern "C" void BRISALUN_CALL Extract_Filename_only(const char *path,
                                                     char *file_name) {
  const char *name = std::strrchr(path, kSeparator);
  name = name != nullptr ? name + 1 : path;
  const std::size_t length = std::strlen(name);
  if (length > kMaxFileNameLength) {
    file_name[0] = '\0';
    return;
  }
  // The destination may be the path's own array.
  std::memmove(file_name, name, length + 1);
}

extern "C" void BRISALUN_CALL ZT_Get_FileExtension(const char *path,
                                                    char *extension) {
  const extension_span span = find_extension(path);
  const std::size_t length = span.component_end - span.dot;
  if (length > kMaxExtensionLength) {
    extension[0] = '\0';
    return;
  }
  std::memcpy(extension, path + span.dot, length);
  extension[length] = '\0';
}

extern "C" void BRISALUN_CALL ZT_change_extension(char *path,
                                                   const char *new_extension) {
  const extension_span span = find_extension(path);
  const std::size_t new_length = std::strlen(new_extension);
  // Move the trailing backslashes and the NUL to their new place first, then
  // write the new extension over the old one.
  std::memmove(path + span.dot + new_length, path + span.component_end,
               span.length - span.component_end + 1);
  std::memcpy(path + span.dot, new_extension, new_length);
}

extern "C" std::int32_t BRISALUN_CALL ZT_GetFileSize(const char *file_name,
                                                     std::int32_t *size) {
  // Opened without blocking (a FIFO without a writer would hang a plain
  // open) and measured only when it is a regular file whose size fits.
#if defined(_WIN32)
  const int fd = _open(file_name, _O_RDONLY | _O_BINARY);
  if (fd < 0) return -1;
  struct _stati64 info;
  const bool measured = _fstati64(fd, &info) == 0;
  _close(fd);
  if (!measured || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
  const int fd = open(file_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  const bool measured = fstat(fd, &info) == 0;
  close(fd);
  if (!measured || !S_ISREG(info.st_mode)) return -1;
#endif
  if (info.st_size < 0 || info.st_size > INT32_MAX) return -1;
  *size = static_cast<std::int32_t>(info.st_size);
  return 0;
}
