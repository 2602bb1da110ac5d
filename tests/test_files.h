// Small files on disk for the tests, removed again with their fixture.
#ifndef BRISALUN_TESTS_TEST_FILES_H
#define BRISALUN_TESTS_TEST_FILES_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scratch_files.h"
#include "stream_runtime.h"

namespace test_files {

// The temporary directory, without a trailing separator.
std::string temp_directory();

// A fresh path in the temporary directory; nothing is created.
std::string unique_path(std::string_view stem = "brisalun");

// The streams that the tests hand to the library come from the C library,
// or in the engine flavour (BRISALUN_ENGINE_STREAMS) from the run-time
// engine's own fopen, as the engine's hosts open their files; the
// functions below read, move and close them with the same supplier.  The
// engine supplies only fopen, fclose, fgets, fgetc, fseek and ftell: tests
// of what only a C library's stream has (ungetc, setvbuf, text mode,
// positions beyond 2 GiB) are for the C library's streams alone.
#if defined(BRISALUN_ENGINE_STREAMS)
inline constexpr bool kLibraryStreams = false;
#else
inline constexpr bool kLibraryStreams = true;
#endif

struct stream_closer {
  void operator()(std::FILE *f) const;
};
using stream = std::unique_ptr<std::FILE, stream_closer>;

// Opens `path` for the library to read; null when it cannot.
stream open_stream(const std::string &path, const char *mode = "rb");

// fgetc(), fgets() and feof() of the stream's supplier.
int read_char(std::FILE *f);
char *read_line(char *buffer, int size, std::FILE *f);
bool at_end(std::FILE *f);
// ferror() of the stream's supplier, and the error indicator set as a
// failed write sets it (fputc on a stream opened for reading only).
bool has_error(std::FILE *f);
void set_error(std::FILE *f);

// This build's streams for the check's code (brisalun_check::own_runtime),
// and on the engine's streams also the stand-in engine's end-of-file and
// error indicators and its control that sets the error indicator, so that
// the tests compare and set them too.
brisalun_check::stream_runtime test_runtime();

// Position and absolute seek, 64-bit where the supplier has them.
std::int64_t position(std::FILE *f);
void seek(std::FILE *f, std::int64_t where);

// A stream of the C library itself, for writing test files.
struct c_file_closer {
  void operator()(std::FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using c_file = std::unique_ptr<std::FILE, c_file_closer>;

// A file holding exactly `content` (written in binary mode).
class temp_file {
 public:
  explicit temp_file(std::string_view content, std::string_view stem = "brisalun")
      : file_(std::string(content), std::string(stem)) {}

  const std::string &path() const { return file_.path(); }
  // Opens the file for the library to read (see open_stream); "rb" delivers
  // the bytes unchanged on every system.
  stream open(const char *mode = "rb") const;

 private:
  brisalun_check::scratch_file file_;
};

// The whole content of a file ("" when it cannot be read).  C stdio, not
// <fstream>: libstdc++ built on msvcrt.dll lays out its file streams for
// that runtime's mbstate_t, not the Universal C Runtime's.
std::string read_text(const std::string &path);

// The library's contract: each export's plain name and argument bytes, from
// the "NAME BYTES" lines of `path`, in file order.
std::vector<std::pair<std::string, int>> export_list(const std::string &path);

}  // namespace test_files

#endif
