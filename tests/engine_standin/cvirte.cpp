// The stand-in run-time engine of the tests (see standin_engine.h).
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "standin_engine.h"

namespace {

// ---- Recorded calls ---------------------------------------------------------

constexpr int kKeptCalls = 64;

struct call_log {
  CRITICAL_SECTION lock;
  standin_call calls[kKeptCalls];
  int count = 0;
  int attach_result = 1;
  bool attached = false;
  call_log() { InitializeCriticalSection(&lock); }
};

call_log &engine_log() {
  static call_log the_log;
  return the_log;
}

class log_guard {
 public:
  log_guard() { EnterCriticalSection(&engine_log().lock); }
  ~log_guard() { LeaveCriticalSection(&engine_log().lock); }
  log_guard(const log_guard &) = delete;
  log_guard &operator=(const log_guard &) = delete;
};

// A fresh record, or null once the kept ones are used up (still counted).
standin_call *record(int kind) {
  const int index = engine_log().count++;
  if (index >= kKeptCalls) return nullptr;
  standin_call *c = &engine_log().calls[index];
  std::memset(c, 0, sizeof *c);
  c->kind = kind;
  return c;
}

void copy_text(char (&to)[256], const char *from) {
  std::size_t n = 0;
  for (; from != nullptr && from[n] != '\0' && n < sizeof to - 1; ++n) to[n] = from[n];
  to[n] = '\0';
}

// Double precision (53-bit significand) in the x87 control word; rounding
// and exception masks stay as they are.
void set_x87_double_precision() {
  unsigned short control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  control = static_cast<unsigned short>((control & ~0x0300u) | 0x0200u);
  __asm__ __volatile__("fldcw %0" : : "m"(control));
}

// ---- Streams ------------------------------------------------------------------

constexpr std::uint32_t kStreamMark = 0x4E474E45;  // tells our streams from anything else

struct engine_stream {
  std::uint32_t mark;
  HANDLE handle;
  std::int32_t handle_position;  // where the handle stands: after the buffered bytes
  unsigned char buffer[BRISALUN_STANDIN_BUFFER_BYTES];  // see CMakeLists.txt
  int buffered;                  // bytes in the buffer
  int next;                      // the next of them to read
  bool end_of_file;
  bool error;
};

engine_stream *stream_of(FILE *file) {
  auto *s = reinterpret_cast<engine_stream *>(file);
  return s != nullptr && s->mark == kStreamMark ? s : nullptr;
}

// The next byte, or EOF at the end (the indicator stays set until a seek)
// or after a read error, which sets `failed` too.
int next_byte(engine_stream *s, bool *failed = nullptr) {
  if (s->end_of_file) return EOF;
  if (s->next == s->buffered) {
    DWORD got = 0;
    if (!ReadFile(s->handle, s->buffer, sizeof s->buffer, &got, nullptr)) {
      s->error = true;
      if (failed != nullptr) *failed = true;
      return EOF;
    }
    if (got == 0) {
      s->end_of_file = true;
      return EOF;
    }
    s->buffered = static_cast<int>(got);
    s->next = 0;
    s->handle_position += static_cast<std::int32_t>(got);
  }
  return s->buffer[s->next++];
}

std::int64_t position_of(const engine_stream *s) {
  return std::int64_t{s->handle_position} - (s->buffered - s->next);
}

}  // namespace

extern "C" {

// ---- What the engine supplies -------------------------------------------------

int __stdcall InitCVIRTEEx(void *instance, char **argv, void *reserved) {
  const log_guard guard;
  if (standin_call *c = record(standin_attach)) {
    c->instance = instance;
    c->argv = argv;
    c->reserved = reserved;
  }
  const int result = engine_log().attach_result;
  if (result != 0) {
    engine_log().attached = true;
    set_x87_double_precision();
  }
  return result;
}

int __stdcall CloseCVIRTE(void) {
  const log_guard guard;
  if (standin_call *c = record(standin_detach)) c->was_attached = engine_log().attached ? 1 : 0;
  engine_log().attached = false;
  return 0;
}

int __stdcall MessagePopup(const char *title, const char *message) {
  const log_guard guard;
  if (standin_call *c = record(standin_popup)) {
    copy_text(c->title, title);
    copy_text(c->message, message);
  }
  return 1;
}

FILE *__cdecl standin_fopen(const char *path, const char *mode) {
  // Reading only, in binary or text mode alike.
  if (path == nullptr || mode == nullptr || mode[0] != 'r' || std::strchr(mode, '+') != nullptr)
    return nullptr;
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  auto *s = static_cast<engine_stream *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(engine_stream)));
  if (s == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  s->mark = kStreamMark;
  s->handle = handle;
  return reinterpret_cast<FILE *>(s);
}

int __cdecl standin_fclose(FILE *file) {
  engine_stream *s = stream_of(file);
  if (s == nullptr) return EOF;
  CloseHandle(s->handle);
  s->mark = 0;
  HeapFree(GetProcessHeap(), 0, s);
  return 0;
}

int __cdecl standin_fgetc(FILE *file) {
  engine_stream *s = stream_of(file);
  return s == nullptr ? EOF : next_byte(s);
}

// Up to `size` - 1 bytes, to and with a line feed.  Null when nothing could
// be read before the end, and after a read error in this call (an error
// indicator set before it is no error of this read).
char *__cdecl standin_fgets(char *buffer, int size, FILE *file) {
  engine_stream *s = stream_of(file);
  if (s == nullptr || buffer == nullptr || size < 1) return nullptr;
  int n = 0;
  bool failed = false;
  while (n < size - 1) {
    const int c = next_byte(s, &failed);
    if (c == EOF) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  if (failed || (n == 0 && size > 1)) return nullptr;
  return buffer;
}

int __cdecl standin_fseek(FILE *file, long offset, int origin) {
  engine_stream *s = stream_of(file);
  if (s == nullptr) return -1;
  std::int64_t target = offset;
  if (origin == SEEK_CUR) {
    target += position_of(s);
  } else if (origin == SEEK_END) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(s->handle, &size)) return -1;
    target += size.QuadPart;
  } else if (origin != SEEK_SET) {
    return -1;
  }
  if (target < 0 || target > LONG_MAX) return -1;
  if (SetFilePointer(s->handle, static_cast<LONG>(target), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return -1;
  s->handle_position = static_cast<std::int32_t>(target);
  s->buffered = 0;
  s->next = 0;
  s->end_of_file = false;
  return 0;
}

long __cdecl standin_ftell(FILE *file) {
  engine_stream *s = stream_of(file);
  return s == nullptr ? -1L : static_cast<long>(position_of(s));
}

// ---- Test controls ----------------------------------------------------------------

void __cdecl standin_set_attach_result(int result) {
  const log_guard guard;
  engine_log().attach_result = result;
}

int __cdecl standin_call_count(void) {
  const log_guard guard;
  return engine_log().count;
}

int __cdecl standin_get_call(int index, standin_call *out) {
  const log_guard guard;
  if (index < 0 || index >= engine_log().count || index >= kKeptCalls) return 0;
  *out = engine_log().calls[index];
  return 1;
}

void __cdecl standin_forget(void) {
  const log_guard guard;
  engine_log().count = 0;
}

int __cdecl standin_end_of_file(FILE *file) {
  engine_stream *s = stream_of(file);
  return s != nullptr && s->end_of_file ? 1 : 0;
}

int __cdecl standin_error(FILE *file) {
  engine_stream *s = stream_of(file);
  return s != nullptr && s->error ? 1 : 0;
}

void __cdecl standin_set_error(FILE *file) {
  if (engine_stream *s = stream_of(file)) s->error = true;
}

}  // extern "C"
