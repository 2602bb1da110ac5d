// The streams the tests hand to the library, from the C library or from the
// run-time engine (see test_files.h).  A separate object from the rest of
// the test files, so that a program that opens no stream does not import
// the engine.
#include <stdexcept>
#include <string>

#include "test_files.h"

#if defined(BRISALUN_ENGINE_STREAMS)
#include <windows.h>

#include "platform/engine_streams.h"
#endif

namespace test_files {

#if defined(BRISALUN_ENGINE_STREAMS)

void stream_closer::operator()(std::FILE *f) const {
  if (f != nullptr) engine_fclose(f);
}
stream open_stream(const std::string &path, const char *mode) {
  return stream(engine_fopen(path.c_str(), mode));
}
int read_char(std::FILE *f) { return engine_fgetc(f); }
char *read_line(char *buffer, int size, std::FILE *f) { return engine_fgets(buffer, size, f); }
std::int64_t position(std::FILE *f) { return engine_ftell(f); }
void seek(std::FILE *f, std::int64_t where) { engine_fseek(f, static_cast<long>(where), SEEK_SET); }

// The engine has no feof(); the stand-in engine of the tests shows its
// indicator through a test control of its own.
bool at_end(std::FILE *f) {
  using end_of_file_function = int(__cdecl *)(std::FILE *);
  static const auto end_of_file = reinterpret_cast<end_of_file_function>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("cvirte.dll"), "standin_end_of_file")));
  if (end_of_file == nullptr) throw std::runtime_error("the engine shows no end-of-file indicator");
  return end_of_file(f) != 0;
}

// Nor ferror(), nor fputc(): the stand-in engine's controls again.
template <typename Function>
Function standin_control(const char *name) {
  const auto control = reinterpret_cast<Function>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("cvirte.dll"), name)));
  if (control == nullptr) throw std::runtime_error(std::string("the engine has no ") + name);
  return control;
}
bool has_error(std::FILE *f) {
  static const auto error = standin_control<int(__cdecl *)(std::FILE *)>("standin_error");
  return error(f) != 0;
}
void set_error(std::FILE *f) {
  static const auto set = standin_control<void(__cdecl *)(std::FILE *)>("standin_set_error");
  set(f);
}

#else

void stream_closer::operator()(std::FILE *f) const {
  if (f != nullptr) std::fclose(f);
}
stream open_stream(const std::string &path, const char *mode) {
  return stream(std::fopen(path.c_str(), mode));
}
int read_char(std::FILE *f) { return std::fgetc(f); }
char *read_line(char *buffer, int size, std::FILE *f) { return std::fgets(buffer, size, f); }
bool at_end(std::FILE *f) { return std::feof(f) != 0; }
bool has_error(std::FILE *f) { return std::ferror(f) != 0; }
void set_error(std::FILE *f) {
  if (std::fputc('x', f) != EOF) throw std::runtime_error("a write succeeded on a stream opened for reading");
}

std::int64_t position(std::FILE *f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

void seek(std::FILE *f, std::int64_t where) {
#if defined(_WIN32)
  _fseeki64(f, where, SEEK_SET);
#else
  fseeko(f, where, SEEK_SET);
#endif
}

#endif

brisalun_check::stream_runtime test_runtime() {
  brisalun_check::stream_runtime runtime = brisalun_check::own_runtime();
#if defined(BRISALUN_ENGINE_STREAMS)
  runtime.end_of_file = [](std::FILE *f) { return at_end(f) ? 1 : 0; };
  runtime.error = [](std::FILE *f) { return has_error(f) ? 1 : 0; };
  runtime.put_char = [](int, std::FILE *f) {
    set_error(f);
    return EOF;
  };
#endif
  return runtime;
}

stream temp_file::open(const char *mode) const {
  stream s = open_stream(path(), mode);
  if (!s) throw std::runtime_error("cannot open " + path());
  return s;
}

}  // namespace test_files
