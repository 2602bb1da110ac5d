/*
 * Reads whole files and makes temporary ones that are removed with the object that made them. Both
 * scratch classes get their path from unique_temp_path, which builds on temp_directory, and their
 * destructors delete what lies there. They report failure differently: scratch_file throws, while
 * sparse_scratch_file leaves made_ false and puts the reason in why_, so its user has to test the
 * object before using the path.
 */
#include "scratch_files.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#include <winioctl.h>
#define brisalun_getpid _getpid
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define brisalun_getpid getpid
#endif

namespace brisalun_check {

bool read_whole_file(const std::string &path, std::string &bytes) {
  bytes.clear();
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char block[65536];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  // fread returns 0 at the end and on an error alike, so ferror has to tell them apart, before the
  // stream is closed. After an error `bytes` still holds the blocks read so far.
  const bool read = std::ferror(f) == 0;
  std::fclose(f);
  return read;
}

// Not std::filesystem: libstdc++ built on msvcrt.dll lacks the path
// conversions for the Universal C Runtime's headers.
std::string temp_directory() {
#if defined(_WIN32)
  char buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof buffer, buffer);
  // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; both
  // cases fall back to the current directory.
  std::string dir = length > 0 && length < sizeof buffer ? std::string(buffer, length) : ".";
#else
  const char *tmpdir = std::getenv("TMPDIR");
  std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
#endif
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // The loop above leaves the last character alone, so "/" stays "/" while "/tmp//" becomes
  // "/tmp".
  return dir;
}

std::string unique_temp_path(const std::string &stem) {
  // The process id keeps concurrent programs apart and the atomic counter the calls within one,
  // across threads too: brisalun-4711-0.tmp, then brisalun-4711-1.tmp.
  static std::atomic<unsigned> counter{0};
  const auto name = stem + "-" + std::to_string(brisalun_getpid()) + "-" +
                    std::to_string(counter++) + ".tmp";
#if defined(_WIN32)
  return temp_directory() + "\\" + name;
#else
  return temp_directory() + "/" + name;
#endif
}

scratch_file::scratch_file(const std::string &content, const std::string &stem)
    : path_(unique_temp_path(stem)) {
  std::FILE *f = std::fopen(path_.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path_);
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // Buffered bytes may fail to reach the disk as late as fclose, so its result counts. It stands
  // first in the condition so that the stream is closed after a short write too.
  if (std::fclose(f) != 0 || !written) throw std::runtime_error("cannot write " + path_);
}

scratch_file::~scratch_file() { std::remove(path_.c_str()); }

sparse_scratch_file::sparse_scratch_file(long long gap, const std::string &tail)
    : path_(unique_temp_path("brisalun-check-sparse")) {
#if defined(_WIN32)
  const HANDLE handle = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why_ = "cannot create " + path_ + " (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  DWORD returned = 0;
  LARGE_INTEGER at;
  at.QuadPart = gap;
  DWORD written = 0;
  // The file has to be marked sparse before the write beyond the gap; otherwise the file system
  // may allocate the zeros.
  if (!DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    why_ = "the temporary folder's file system keeps no sparse files (error " +
           std::to_string(GetLastError()) + ")";
  } else if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
             !WriteFile(handle, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) ||
             written != tail.size()) {
    why_ = "cannot write " + path_ + " (error " + std::to_string(GetLastError()) + ")";
  } else {
    made_ = true;
  }
  CloseHandle(handle);
#else
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    why_ = "cannot create " + path_;
    return;
  }
  struct stat about {};
  if (ftruncate(fd, static_cast<off_t>(gap)) != 0 ||
      pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(gap)) != static_cast<ssize_t>(tail.size()) ||
      fstat(fd, &about) != 0) {
    why_ = "cannot write " + path_;
  } else if (static_cast<long long>(about.st_blocks) * 512 > gap / 2) {
    // st_blocks counts units of 512 bytes. For a gap of 2 GiB the limit is 1 GiB, or 2097152
    // blocks; a file system that stores the zeros needs at least 4194304.
    why_ = "the temporary folder's file system keeps no sparse files";
  } else {
    made_ = true;
  }
  ::close(fd);
#endif
}

// Runs whatever made_ says, since a file that turned out not to be sparse has been created all the
// same.
sparse_scratch_file::~sparse_scratch_file() { std::remove(path_.c_str()); }

}  // namespace brisalun_check
