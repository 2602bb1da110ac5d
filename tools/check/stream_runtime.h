// A C library's stream functions as a table, so that one piece of code can
// open, read and move streams of whichever supplier a library reads: this
// program's own C library (or, in the engine flavour, the run-time
// engine's), or on Windows another runtime loaded by name (msvcrt.dll,
// ucrtbase.dll, cvirte.dll).  A FILE belongs to the supplier that opened
// it: each stream is handed only to the functions of the table that opened
// it.
#ifndef BRISALUN_CHECK_STREAM_RUNTIME_H
#define BRISALUN_CHECK_STREAM_RUNTIME_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "scratch_files.h"

namespace brisalun_check {

struct stream_runtime {
  // "glibc", "msvcrt", "ucrt", "engine" or "C library".
  std::string name;
  // The module that supplies the functions, as loaded in this process
  // (full path where it can be found), for the record.
  std::string module;
  // Text mode ("r") translates CR LF and stops at 0x1A (Windows' C
  // runtimes); elsewhere "r" reads every byte as "rb" does.
  bool text_mode_translates = false;
  // A relative seek (SEEK_CUR) while a pushed-back byte is unread starts
  // from the position that ftell reports then.  glibc's does not always:
  // after a seek within its buffer, a byte pushed back and a relative seek
  // start from elsewhere (a file of 1556 bytes: fseek(-1555, SEEK_END),
  // fseek(1, SEEK_SET), ungetc('q'), fseek(17, SEEK_CUR) leaves it at 1572,
  // where without the seek to 1 it leaves it at 17), so where a stream was
  // last moved decides it, not what was read.
  bool relative_seek_after_push_back = true;
  // Its position reports hold while a pushed-back byte is unread (but
  // after a push back at offset 0, where C leaves the position open), and
  // a seek back to what they report succeeds.  Not so on Windows: Wine's
  // msvcrt.dll reports -4095 for a stream sought to offset 1 with a byte
  // pushed back then, and -1 in text mode after a line of a file of bare
  // LFs; a seek back there fails, and its fseek and _fseeki64 fail
  // differently (fseek clears the end-of-file indicator, _fseeki64 keeps
  // it), so two libraries that call one each part there.
  bool position_reports_agree = true;

  // What every supplier has: the run-time engine supplies these alone.
  std::FILE *(*open)(const char *path, const char *mode) = nullptr;
  int (*close)(std::FILE *stream) = nullptr;
  int (*get_char)(std::FILE *stream) = nullptr;
  char *(*get_line)(char *buffer, int size, std::FILE *stream) = nullptr;
  // Positions: 64-bit where the supplier has them, else its longs.
  int (*seek64)(std::FILE *stream, std::int64_t offset, int origin) = nullptr;
  std::int64_t (*tell64)(std::FILE *stream) = nullptr;
  int (*seek_long)(std::FILE *stream, long offset, int origin) = nullptr;
  long (*tell_long)(std::FILE *stream) = nullptr;

  // What a C library has besides (null where the supplier lacks it).
  int (*end_of_file)(std::FILE *stream) = nullptr;
  int (*error)(std::FILE *stream) = nullptr;
  void (*clear_error)(std::FILE *stream) = nullptr;
  int (*push_back)(int c, std::FILE *stream) = nullptr;
  std::size_t (*read_block)(void *buffer, std::size_t size, std::size_t count,
                            std::FILE *stream) = nullptr;
  int (*put_char)(int c, std::FILE *stream) = nullptr;
  int (*set_buffer)(std::FILE *stream, char *buffer, int mode, std::size_t size) = nullptr;
  // The end-of-file indicator cleared alone, the error indicator kept, as
  // a successful fseek clears it: for a runtime whose 64-bit seek keeps it
  // (Wine's msvcrt.dll); null where the seek does it itself.
  void (*clear_end_of_file)(std::FILE *stream) = nullptr;
  int buffer_full = 0;  // set_buffer's mode values in this supplier
  int buffer_none = 0;

  std::int64_t tell(std::FILE *stream) const {
    return tell64 != nullptr ? tell64(stream) : static_cast<std::int64_t>(tell_long(stream));
  }
  // 0 when the stream moved; a position beyond the supplier's long fails.
  int seek(std::FILE *stream, std::int64_t offset, int origin) const;
  // Whether the C library's extras are all there: pushed-back bytes, block
  // reads, buffers, the indicators.
  bool full() const {
    return end_of_file != nullptr && error != nullptr && clear_error != nullptr &&
           push_back != nullptr && read_block != nullptr && put_char != nullptr &&
           set_buffer != nullptr;
  }
};

// The streams this program's own code opens: the C library it was built
// on, or in the engine flavour the run-time engine's.  That is the supplier
// whose streams a library of the same build reads.
const stream_runtime &own_runtime();

// Another supplier, loaded by name: "msvcrt", "ucrt" or "engine" (Windows
// only; "glibc" or "C library" gives the own runtime where it is that).
// Null with a reason in `error` where it cannot be loaded.
std::unique_ptr<stream_runtime> load_runtime(const std::string &name, std::string &error);

// The flavours a build can read: the own runtime's name.
const char *own_runtime_name();

// A stream of one supplier, closed with it.
class runtime_stream {
 public:
  runtime_stream() = default;
  runtime_stream(const stream_runtime &runtime, const std::string &path, const char *mode)
      : runtime_(&runtime), stream_(runtime.open(path.c_str(), mode)) {}
  ~runtime_stream() {
    if (stream_ != nullptr) runtime_->close(stream_);
  }
  runtime_stream(runtime_stream &&other) noexcept
      : runtime_(other.runtime_), stream_(other.stream_) {
    other.stream_ = nullptr;
  }
  runtime_stream &operator=(runtime_stream &&) = delete;
  runtime_stream(const runtime_stream &) = delete;
  std::FILE *get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

 private:
  const stream_runtime *runtime_ = nullptr;
  std::FILE *stream_ = nullptr;
};

}  // namespace brisalun_check

#endif
