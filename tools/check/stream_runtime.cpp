/*
 * Fills tables of C stream functions, either from the C library this program was built on or, on
 * Windows, from a runtime DLL looked up by name. own_runtime builds its table once and hands out
 * the same one afterwards; load_runtime returns a copy of it when the name asked for is the
 * program's own, and otherwise loads the DLL, binds the functions by their exported names and
 * refuses a table without the basic ones. What a supplier lacks stays null, and seek chooses its
 * path by those null pointers.
 */
#include "stream_runtime.h"

#include <climits>

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(BRISALUN_ENGINE_STREAMS)
#include "platform/engine_streams.h"
#endif

namespace brisalun_check {

// Uses the 64-bit seek where the table has one and the long one otherwise. Where long has 32 bits,
// an offset of 3000000000 exceeds LONG_MAX (2147483647) and gives -1 with the stream untouched;
// without the range check the cast would turn it into a different position.
int stream_runtime::seek(std::FILE *stream, std::int64_t offset, int origin) const {
  if (seek64 != nullptr) return seek64(stream, offset, origin);
  if (offset > LONG_MAX || offset < LONG_MIN) return -1;
  return seek_long(stream, static_cast<long>(offset), origin);
}

namespace {

#if defined(_WIN32)
// msvcrt.dll's FILE, as its headers have always declared it, and its flag
// for the end-of-file indicator.  Spelt out here, since a build on the
// Universal C Runtime sees an opaque FILE.
struct msvcrt_file {
  // The order and types of the fields before flag fix its offset (12 bytes in with 4-byte
  // pointers, 20 with 8-byte ones), so none of them may be moved or resized, even though only flag
  // is used here.
  char *ptr;
  int count;
  char *base;
  int flag;
  int file;
  int charbuf;
  int bufsiz;
  char *tmpfname;
};
constexpr int kMsvcrtEndOfFile = 0x0010;

void msvcrt_clear_end_of_file(std::FILE *stream) {
  reinterpret_cast<msvcrt_file *>(stream)->flag &= ~kMsvcrtEndOfFile;
}

// The full path of a module loaded in this process, or "" when none of
// that name is.
std::string module_path(const char *name) {
  HMODULE module = GetModuleHandleA(name);
  if (module == nullptr) return "";
  char buffer[MAX_PATH * 4];
  // A path cut short is reported as a length equal to the buffer's size, and a failure as 0; in
  // both cases the plain name is returned instead of a partial path.
  const DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
  return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string(name);
}
#endif

// The lambdas capture nothing, so they convert to the table's plain function pointers. In the
// engine build the extras (push_back, read_block and the rest) stay null, so full() is false
// there.
stream_runtime make_own_runtime() {
  stream_runtime r;
  r.name = own_runtime_name();
#if defined(BRISALUN_ENGINE_STREAMS)
  // The engine supplies fopen, fclose, fgets, fgetc, fseek and ftell only.
  r.module = module_path("cvirte.dll");
  r.open = [](const char *path, const char *mode) { return engine_fopen(path, mode); };
  r.close = [](std::FILE *f) { return engine_fclose(f); };
  r.get_char = [](std::FILE *f) { return engine_fgetc(f); };
  r.get_line = [](char *b, int n, std::FILE *f) { return engine_fgets(b, n, f); };
  r.seek_long = [](std::FILE *f, long o, int w) { return engine_fseek(f, o, w); };
  r.tell_long = [](std::FILE *f) { return engine_ftell(f); };
#else
#if defined(_WIN32)
  r.module = module_path(r.name == "ucrt" ? "ucrtbase.dll" : "msvcrt.dll");
  r.text_mode_translates = true;
  r.position_reports_agree = false;
  if (r.name == "msvcrt") r.clear_end_of_file = msvcrt_clear_end_of_file;
  r.seek64 = [](std::FILE *f, std::int64_t o, int w) { return _fseeki64(f, o, w); };
  r.tell64 = [](std::FILE *f) { return static_cast<std::int64_t>(_ftelli64(f)); };
#else
#if defined(__GLIBC__)
  r.relative_seek_after_push_back = false;
#endif
  r.seek64 = [](std::FILE *f, std::int64_t o, int w) { return fseeko(f, static_cast<off_t>(o), w); };
  r.tell64 = [](std::FILE *f) { return static_cast<std::int64_t>(ftello(f)); };
#endif
  r.open = [](const char *path, const char *mode) { return std::fopen(path, mode); };
  r.close = [](std::FILE *f) { return std::fclose(f); };
  r.get_char = [](std::FILE *f) { return std::fgetc(f); };
  r.get_line = [](char *b, int n, std::FILE *f) { return std::fgets(b, n, f); };
  r.end_of_file = [](std::FILE *f) { return std::feof(f); };
  r.error = [](std::FILE *f) { return std::ferror(f); };
  r.clear_error = [](std::FILE *f) { std::clearerr(f); };
  r.push_back = [](int c, std::FILE *f) { return std::ungetc(c, f); };
  r.read_block = [](void *b, std::size_t s, std::size_t n, std::FILE *f) { return std::fread(b, s, n, f); };
  r.put_char = [](int c, std::FILE *f) { return std::fputc(c, f); };
  r.set_buffer = [](std::FILE *f, char *b, int m, std::size_t s) { return std::setvbuf(f, b, m, s); };
  r.buffer_full = _IOFBF;
  r.buffer_none = _IONBF;
#endif
  return r;
}

#if defined(_WIN32)
// A name the module does not export leaves `to` null, which load_runtime tests for the basic
// functions and full() for the extras. Function is deduced from the table's field, so the field's
// declared type must match the export's real signature: the cast checks nothing.
template <typename Function>
void bind(HMODULE module, const char *name, Function &to) {
  to = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}
#endif

}  // namespace

const char *own_runtime_name() {
#if defined(BRISALUN_ENGINE_STREAMS)
  return "engine";
#elif defined(_WIN32) && defined(_UCRT)
  return "ucrt";
#elif defined(_WIN32)
  return "msvcrt";
#elif defined(__GLIBC__)
  return "glibc";
#else
  return "C library";
#endif
}

const stream_runtime &own_runtime() {
  static const stream_runtime runtime = make_own_runtime();
  return runtime;
}

std::unique_ptr<stream_runtime> load_runtime(const std::string &name, std::string &error) {
  if (name == own_runtime_name()) return std::make_unique<stream_runtime>(own_runtime());
#if defined(_WIN32)
  const char *file = name == "msvcrt" ? "msvcrt.dll"
                     : name == "ucrt" ? "ucrtbase.dll"
                     : name == "engine" ? "cvirte.dll"
                                        : nullptr;
  if (file == nullptr) {
    error = "no C runtime is named '" + name + "' (msvcrt, ucrt or engine)";
    return nullptr;
  }
  HMODULE module = LoadLibraryA(file);  // kept for the life of the process
  if (module == nullptr) {
    error = "cannot load " + std::string(file) + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto r = std::make_unique<stream_runtime>();
  r->name = name;
  r->module = module_path(file);
  bind(module, "fopen", r->open);
  bind(module, "fclose", r->close);
  bind(module, "fgetc", r->get_char);
  bind(module, "fgets", r->get_line);
  if (name == "engine") {
    bind(module, "fseek", r->seek_long);
    bind(module, "ftell", r->tell_long);
  } else {
    r->text_mode_translates = true;
    r->position_reports_agree = false;
    bind(module, "_fseeki64", r->seek64);
    bind(module, "_ftelli64", r->tell64);
    bind(module, "feof", r->end_of_file);
    bind(module, "ferror", r->error);
    bind(module, "clearerr", r->clear_error);
    bind(module, "ungetc", r->push_back);
    bind(module, "fread", r->read_block);
    bind(module, "fputc", r->put_char);
    bind(module, "setvbuf", r->set_buffer);
    r->buffer_full = 0x0000;  // _IOFBF and _IONBF of both runtimes
    r->buffer_none = 0x0004;
    if (name == "msvcrt") r->clear_end_of_file = msvcrt_clear_end_of_file;
  }
  // Positions need a matching pair: with a 64-bit seek the 64-bit tell must be there too, since
  // tell() and seek() each pick their function separately.
  const bool positions = r->seek64 != nullptr ? r->tell64 != nullptr
                                               : r->seek_long != nullptr && r->tell_long != nullptr;
  if (r->open == nullptr || r->close == nullptr || r->get_char == nullptr ||
      r->get_line == nullptr || !positions) {
    error = std::string(file) + " lacks a stream function (fopen, fclose, fgetc, fgets, fseek, ftell)";
    return nullptr;
  }
  return r;
#else
  error = "only this program's own C library (" + std::string(own_runtime_name()) +
          ") is here; no C runtime is named '" + name + "'";
  return nullptr;
#endif
}

}  // namespace brisalun_check
