/*
 * Reads whole files in blocks, writes a text to a file in one go, and tells 32-bit from 64-bit
 * executables by their headers, with one implementation for Windows and one for POSIX systems.
 * Failures come back as a return value and a readable reason, not as exceptions of its own. The
 * whole-file read and the header check both run on the block reader, which shares its opening step
 * with the check for unreadable files. Output goes in two steps, open and then a single write,
 * which also closes the file.
 */
#include "file_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brisalun_check {

#if defined(_WIN32)

namespace {

// System texts end in a full stop and a line break, which would spoil a reason set inside a longer
// message: code 5 gives "Access is denied (error 5)". When no text is found the length is 0 and
// the fallback wording is used.
std::string system_message(DWORD code) {
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text, nullptr);
  std::string out(text, length);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                          out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "system error";
  return out + " (error " + std::to_string(code) + ")";
}

// The file opened for reading as a host would open it, sharing it with
// every other reader and writer.
HANDLE open_for_reading(const std::string &path, std::string &reason) {
  // Without this test CreateFileA would refuse a directory with a misleading "access denied".
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "it is a directory";
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) reason = system_message(GetLastError());
  return handle;
}

}  // namespace

std::string last_system_error() { return system_message(GetLastError()); }

// An empty file succeeds without a call of `block`. On a failed read, the blocks before it have
// already been handed over.
bool read_blocks(const std::string &path,
                 const std::function<void(const char *, std::size_t)> &block, std::string &reason) {
  const HANDLE handle = open_for_reading(path, reason);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      reason = "cannot be read: " + system_message(GetLastError());
      ok = false;
      break;
    }
    if (got == 0) break;
    block(buffer.data(), got);
  }
  CloseHandle(handle);
  return ok;
}

// Closes the file only when no write followed the open; it is then left empty, as opening
// truncated it.
output_file::~output_file() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

bool output_file::open(const std::string &path, std::string &reason) {
  path_ = path;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "it is a directory";
    return false;
  }
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = system_message(GetLastError());
    return false;
  }
  handle_ = handle;
  return true;
}

// Needs a successful open before it, and works once per open, since it gives up the handle.
bool output_file::write(const std::string &text, std::string &reason) {
  const HANDLE handle = static_cast<HANDLE>(handle_);
  // Cleared first, so that the destructor does not close the handle a second time.
  handle_ = nullptr;
  bool ok = true;
  for (std::size_t at = 0; ok && at < text.size();) {
    DWORD put = 0;
    // WriteFile counts in a DWORD, so long texts go out in pieces: 2.5 MiB takes 1 MiB, 1 MiB and
    // 0.5 MiB if each is written in full.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - at, 1 << 20));
    // Success with nothing written counts as failure, or the loop would never end.
    ok = WriteFile(handle, text.data() + at, chunk, &put, nullptr) != 0 && put > 0;
    at += put;
  }
  if (!ok) reason = system_message(GetLastError());
  // The close runs whatever happened before, but its error does not replace an earlier one.
  if (!CloseHandle(handle) && ok) {
    reason = system_message(GetLastError());
    ok = false;
  }
  return ok;
}

#else

namespace {

std::string errno_message(int code) { return std::strerror(code); }

int open_for_reading(const std::string &path, std::string &reason) {
  // O_NONBLOCK keeps the open of a FIFO that has no writer from waiting for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = errno_message(errno);
    return -1;
  }
  // Zeroed, so that after a failed fstat the mode is not a directory and the reason comes from
  // errno.
  struct stat about {};
  if (fstat(fd, &about) != 0 || S_ISDIR(about.st_mode)) {
    reason = errno_message(S_ISDIR(about.st_mode) ? EISDIR : errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string last_system_error() { return errno_message(errno); }

bool read_blocks(const std::string &path,
                 const std::function<void(const char *, std::size_t)> &block, std::string &reason) {
  const int fd = open_for_reading(path, reason);
  if (fd < 0) return false;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any data came; it is simply tried again.
      if (errno == EINTR) continue;
      reason = "cannot be read: " + errno_message(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    block(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ok;
}

output_file::~output_file() {
  if (handle_ != nullptr) std::fclose(static_cast<std::FILE *>(handle_));
}

bool output_file::open(const std::string &path, std::string &reason) {
  path_ = path;
  struct stat about {};
  if (stat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
    reason = errno_message(EISDIR);
    return false;
  }
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    reason = errno_message(errno);
    return false;
  }
  handle_ = f;
  return true;
}

bool output_file::write(const std::string &text, std::string &reason) {
  std::FILE *f = static_cast<std::FILE *>(handle_);
  handle_ = nullptr;
  // fwrite need not set errno, so a stale value is cleared and EIO stands in when none was set.
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (!ok) reason = errno_message(errno != 0 ? errno : EIO);
  // fclose flushes what is still buffered, so a full disk may show only here.
  if (std::fclose(f) != 0 && ok) {
    reason = errno_message(errno);
    ok = false;
  }
  return ok;
}

#endif

// On failure `bytes` keeps what was read before the error.
bool read_all(const std::string &path, std::string &bytes, std::string &reason) {
  bytes.clear();
  return read_blocks(path, [&bytes](const char *p, std::size_t n) { bytes.append(p, n); }, reason);
}

// Empty when the file can be opened; its content is not read.
std::string unreadable_reason(const std::string &path) {
  std::string reason;
#if defined(_WIN32)
  const HANDLE handle = open_for_reading(path, reason);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
#else
  const int fd = open_for_reading(path, reason);
  if (fd >= 0) ::close(fd);
#endif
  return reason;
}

// Returns 32, 64, or 0 for anything else, including a file that cannot be read, as `head` then
// stays too short.
int image_bits(const std::string &path) {
  std::string head;
  std::string reason;
  // The headers lie in the first few KiB.
  read_blocks(path,
              [&head](const char *p, std::size_t n) {
                // Later blocks are still read but dropped once 4096 bytes are held.
                if (head.size() < 4096) head.append(p, std::min<std::size_t>(n, 4096 - head.size()));
              },
              reason);
  // The literal is split because "\x7FE" would be taken as one longer hex escape.
  if (head.size() >= 5 && head.compare(0, 4, "\x7F" "ELF") == 0)
    return head[4] == 1 ? 32 : head[4] == 2 ? 64 : 0;
  if (head.size() < 0x40 || head.compare(0, 2, "MZ") != 0) return 0;
  std::uint32_t pe = 0;
  std::memcpy(&pe, head.data() + 0x3C, 4);
  // A header beyond the kept bytes gives 0: at offset 4092, 4098 exceeds 4096. The signature's
  // length is given because it contains NUL bytes.
  if (pe + 6 > head.size() || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
  // Low byte first: 4C 01 gives 0x014C, so 32.
  const unsigned machine = static_cast<unsigned char>(head[pe + 4]) |
                           static_cast<unsigned>(static_cast<unsigned char>(head[pe + 5])) << 8;
  return machine == 0x014C ? 32 : machine == 0x8664 || machine == 0xAA64 ? 64 : 0;
}

}  // namespace brisalun_check
