// The stream exports on Windows, side by side with floors measured in the
// same process on the same files, each figure the best of several
// interleaved rounds.  Every stream is one that a host of this build's
// flavour opens: the C runtime's fopen (msvcrt.dll or the Universal C
// Runtime), or the run-time engine's (cvirte.dll) in the engine flavour.
//
//  - read floor: the file read to its end through the same FILE, with no
//    examination, in blocks of 4096 bytes (the default buffer of both C
//    runtimes): fread(), or the engine's own fgets() with 4096 bytes;
//  - host loop: what a host writes when it has no library: fgets(256) and
//    strncmp for a lookup, an fgetc() matcher for the seek; on the small
//    file also the lookup that keeps the exports' promises (the position
//    saved, a seek to 0, the loop, the seek back).
//
// Under Wine the runtimes are Wine's own, not Windows': the figures say how
// the library compares with what the same runtime can do, not what
// Windows does.
//
//   brisalun_stream_floor [--size MIB] [--rounds N] [--only small|keyed|log|hostile] [--case TEXT] [SMALL_FILE]
//   brisalun_stream_floor --calls KEY N [FILE]       only N lookups (GetStringItem)
//   brisalun_stream_floor --host-calls KEY N [FILE]  only N host lookups (rewind, fgets)
// The last two are for counting system calls:  strace -f -c -e trace=read,pread64,lseek
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_text.h"
#include "brisalun_dll.h"
#if defined(BRISALUN_ENGINE_STREAMS)
#include "platform/engine_streams.h"
#endif

namespace {

// ---- The streams of this flavour ----------------------------------------------

#if defined(BRISALUN_ENGINE_STREAMS)
constexpr const char *kFlavour = "engine (cvirte.dll)";
std::FILE *open_stream(const std::string &path, const char *mode = "rb") {
  return engine_fopen(path.c_str(), mode);
}
void close_stream(std::FILE *f) { engine_fclose(f); }
void rewind_stream(std::FILE *f) { engine_fseek(f, 0, SEEK_SET); }
int read_char(std::FILE *f) { return engine_fgetc(f); }
char *read_line(char *buffer, int size, std::FILE *f) { return engine_fgets(buffer, size, f); }
// The engine has no block read: its own line read with the same buffer size.
long long read_blocks(std::FILE *f) {
  char block[4096];
  long long total = 0;
  while (engine_fgets(block, sizeof block, f) != nullptr) total += 1;
  return total;
}
#else
#if defined(_UCRT)
constexpr const char *kFlavour = "ucrt (the Universal C Runtime)";
#else
constexpr const char *kFlavour = "msvcrt (msvcrt.dll)";
#endif
std::FILE *open_stream(const std::string &path, const char *mode = "rb") {
  return std::fopen(path.c_str(), mode);
}
void close_stream(std::FILE *f) { std::fclose(f); }
void rewind_stream(std::FILE *f) { _fseeki64(f, 0, SEEK_SET); }
int read_char(std::FILE *f) { return std::fgetc(f); }
char *read_line(char *buffer, int size, std::FILE *f) { return std::fgets(buffer, size, f); }
long long read_blocks(std::FILE *f) {
  char block[4096];
  long long total = 0;
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) total += static_cast<long long>(n);
  return total;
}
#endif

// ---- What a host writes itself ------------------------------------------------

// The first line that begins with `key`, from the beginning of the stream.
long long host_lookup(std::FILE *f, const char *key) {
  rewind_stream(f);
  const std::size_t length = std::strlen(key);
  char line[256];
  while (read_line(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, length) == 0) return line[length];
  return -1;
}

// The same keeping the exports' promises: the position saved, the seek to
// 0, the loop, the seek back.
long long host_lookup_keeping_place(std::FILE *f, const char *key) {
#if defined(BRISALUN_ENGINE_STREAMS)
  const long entry = engine_ftell(f);
#else
  const long long entry = _ftelli64(f);
#endif
  const long long found = host_lookup(f, key);
#if defined(BRISALUN_ENGINE_STREAMS)
  engine_fseek(f, entry, SEEK_SET);
#else
  _fseeki64(f, entry, SEEK_SET);
#endif
  return found;
}

// Moves `f` past the first occurrence of `pattern`, one character at a time,
// falling back on a mismatch to the longest part of the pattern that the
// characters read still match (Knuth, Morris and Pratt).
long long host_seek(std::FILE *f, const char *pattern) {
  rewind_stream(f);
  const std::size_t length = std::strlen(pattern);
  std::vector<std::size_t> fallback(length + 1, 0);
  for (std::size_t i = 1, k = 0; i < length; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fallback[k];
    if (pattern[i] == pattern[k]) ++k;
    fallback[i + 1] = k;
  }
  std::size_t matched = 0;
  for (int c = read_char(f); c != EOF; c = read_char(f)) {
    while (matched > 0 && c != static_cast<unsigned char>(pattern[matched])) matched = fallback[matched];
    if (c == static_cast<unsigned char>(pattern[matched]) && ++matched == length) return 1;
  }
  return 0;
}

long long read_floor(std::FILE *f) {
  rewind_stream(f);
  return read_blocks(f);
}

// ---- Measuring ------------------------------------------------------------------

volatile long long sink;

double seconds_of(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best times of each of `works`, run in turn round after round after one
// warm-up round.
std::vector<double> best_of(const std::vector<std::function<void()>> &works, int rounds) {
  std::vector<double> best(works.size(), 1e30);
  for (const auto &work : works) work();
  for (int i = 0; i < rounds; ++i)
    for (std::size_t w = 0; w < works.size(); ++w) best[w] = std::min(best[w], seconds_of(works[w]));
  return best;
}

class temp_file {
 public:
  explicit temp_file(const std::string &content) {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "bsf", 0, name) == 0)
      throw std::runtime_error("no temporary file");
    path_ = name;
    std::FILE *f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size())
      throw std::runtime_error("cannot write " + path_);
    std::fclose(f);
  }
  ~temp_file() { DeleteFileA(path_.c_str()); }
  temp_file(const temp_file &) = delete;
  temp_file &operator=(const temp_file &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

void header(const char *title) {
  std::printf("\n%s\n%-46s %11s %11s %11s %8s %8s\n", title, "case", "export", "read floor",
              "host loop", "/floor", "/host");
}

void row(const char *what, const std::vector<double> &t, double scale, const char *unit) {
  std::printf("%-46s %9.3f%-2s %9.3f%-2s %9.3f%-2s %8.2f %8.2f\n", what, t[0] * scale, unit,
              t[1] * scale, unit, t[2] * scale, unit, t[0] / t[1], t[0] / t[2]);
}

// A binary stream ("rb") of LF lines, or a text-mode stream ("r") of CR LF
// lines, which the runtime translates as it reads: the read floor and the
// host's loops read through the same translation.
void large_file(std::size_t mib, int rounds, bool text_mode) {
  const char *kMarker = "[MARKER:9]";  // 10 bytes, on the last line after the key
  const temp_file file(
      bench_text::prefixed_lines(mib << 20, std::string("TARGET=found ") + kMarker, text_mode ? "\r\n" : "\n"));
  std::FILE *f = open_stream(file.path(), text_mode ? "r" : "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + file.path());
  char title[128];
  std::snprintf(title, sizeof title, "%u MiB of 40-byte keyed lines, key and marker on the last line, %s",
                static_cast<unsigned>(mib),
                text_mode ? "text mode (\"r\", CR LF lines)" : "binary (\"rb\", LF lines)");
  header(title);
  char value[256];
  const struct {
    const char *name;
    const char *key;
  } lookups[] = {
      {"lookup, last line", "TARGET="},
      {"lookup, missing key", "NO_SUCH_KEY="},
      {"lookup, missing, 3 bytes as every line's", "KEY_9="},
      {"lookup, at the end, 3 bytes as every line's", "KEY_3="},
      {"lookup, missing, 12 bytes as every 10th's", "KEY_CHANNEL_Y="},
      {"lookup, at the end, 12 as every 10th's", "KEY_CHANNEL_X="},
  };
  for (const auto &c : lookups) {
    row(c.name,
        best_of({[&] { sink = GetStringItem(f, c.key, value)[0]; }, [&] { sink = read_floor(f); },
                 [&] { sink = host_lookup(f, c.key); }},
                rounds),
        1e3, "ms");
  }
  row("seek to the marker",
      best_of({[&] { sink = Move_File_Pointer_next_string(f, kMarker, 0); }, [&] { sink = read_floor(f); },
               [&] { sink = host_seek(f, kMarker); }},
              rounds),
      1e3, "ms");
  close_stream(f);
}

// A log whose every line begins with a timestamp (bench_text::log_lines()),
// LF lines in binary, CR LF lines in text mode.
void log_file(std::size_t mib, int rounds, bool text_mode) {
  const temp_file file(bench_text::log_lines(mib << 20, text_mode ? "\r\n" : "\n"));
  std::FILE *f = open_stream(file.path(), text_mode ? "r" : "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + file.path());
  char title[128];
  std::snprintf(title, sizeof title, "%u MiB log of 66-byte lines beginning with a timestamp, %s",
                static_cast<unsigned>(mib),
                text_mode ? "text mode (\"r\", CR LF lines)" : "binary (\"rb\", LF lines)");
  header(title);
  const std::string next_day_line = std::string("\n") + bench_text::kLogNextDay;
  const struct {
    const char *name;
    std::string pattern;
  } seeks[] = {
      {"seek, timestamp on the last line", bench_text::kLogLastTimestamp},
      {"seek, missing timestamp", bench_text::kLogMissingTimestamp},
      {"seek, line feed and the last line's date", next_day_line},
  };
  for (const auto &c : seeks) {
    row(c.name,
        best_of({[&] { sink = Move_File_Pointer_next_string(f, c.pattern.c_str(), 0); },
                 [&] { sink = read_floor(f); }, [&] { sink = host_seek(f, c.pattern.c_str()); }},
                rounds),
        1e3, "ms");
  }
  char value[256];
  const struct {
    const char *name;
    const char *key;
  } lookups[] = {
      {"lookup, the last line's date (9 of 10 shared)", bench_text::kLogNextDay},
      {"lookup, missing 37-byte key of common bytes", bench_text::kLogMissingLongKey},
  };
  for (const auto &c : lookups) {
    row(c.name,
        best_of({[&] { sink = GetStringItem(f, c.key, value)[0]; }, [&] { sink = read_floor(f); },
                 [&] { sink = host_lookup(f, c.key); }},
                rounds),
        1e3, "ms");
  }
  close_stream(f);
}

// Inputs that no search was tuned for (bench_text.h), "rb": each export
// against the read floor and the host's own loop.
void hostile_inputs(std::size_t mib, int rounds, const std::string &only_case) {
  const std::size_t bytes = mib << 20;
  const std::string near_periodic = bench_text::near_periodic_text(bytes);
  const std::string two_letters = bench_text::random_two_letters(256, 2027);
  const std::string key200 = bench_text::shared_prefix_key();
  struct hostile_case {
    const char *name;
    bool seek;
    std::string text;
    std::string needle;
  };
  const hostile_case cases[] = {
      {"seek, near-periodic text, periodic 256 bytes", true, near_periodic, bench_text::periodic_pattern(256)},
      {"seek, the same, its last byte changed", true, near_periodic, bench_text::near_periodic_pattern(256, {255})},
      {"seek, the same, 64 bytes, 2 bytes changed", true, near_periodic,
       bench_text::near_periodic_pattern(64, {10, 40})},
      {"seek, slices of a {a,b}^256 pattern", true, bench_text::slices_of(two_letters, bytes), two_letters},
      {"seek, 4 KiB of = lines, log, 64 = at the end", true,
       bench_text::banner_then_log(bytes, std::string(64, '=')), std::string(64, '=')},
      {"lookup, line feeds only, key \\n\\n", false, bench_text::line_feeds(bytes), "\n\n"},
      {"lookup, 5-byte lines, each the key but a byte", false, bench_text::near_key_lines(bytes),
       bench_text::kNearKey},
      {"lookup, key sharing 200 bytes with every line", false, bench_text::shared_prefix_lines(bytes), key200},
      {"lookup, 4 KiB of = lines, log, its last date", false, bench_text::banner_then_log(bytes, "end"),
       bench_text::kLogNextDay},
  };
  char title[128];
  std::snprintf(title, sizeof title, "%u MiB each of inputs no search was tuned for, binary (\"rb\")",
                static_cast<unsigned>(mib));
  header(title);
  char value[256];
  for (const hostile_case &c : cases) {
    if (std::string(c.name).find(only_case) == std::string::npos) continue;
    const temp_file file(c.text);
    std::FILE *f = open_stream(file.path());
    if (f == nullptr) throw std::runtime_error("cannot open " + file.path());
    row(c.name,
        best_of({[&] {
                   sink = c.seek ? Move_File_Pointer_next_string(f, c.needle.c_str(), 0)
                                 : GetStringItem(f, c.needle.c_str(), value)[0];
                 },
                 [&] { sink = read_floor(f); },
                 [&] { sink = c.seek ? host_seek(f, c.needle.c_str()) : host_lookup_keeping_place(f, c.needle.c_str()); }},
                rounds),
        1e3, "ms");
    close_stream(f);
  }
}

void small_file(const std::string &path, const char *key, int rounds) {
  std::FILE *f = open_stream(path);
  if (f == nullptr) {
    std::printf("cannot open %s\n", path.c_str());
    return;
  }
  constexpr int kCalls = 2000;
  header("Small file, per call (the example configuration, key on its last line)");
  char value[256];
  const auto times = best_of(
      {[&] {
         for (int i = 0; i < kCalls; ++i) sink = GetStringItem(f, key, value)[0];
       },
       [&] {
         for (int i = 0; i < kCalls; ++i) sink = read_floor(f);
       },
       [&] {
         for (int i = 0; i < kCalls; ++i) sink = host_lookup(f, key);
       }},
      rounds);
  std::vector<double> per_call;
  for (const double t : times) per_call.push_back(t / kCalls);
  row("lookup, last line", per_call, 1e6, "us");
  // Against a host's loop that keeps the same promises.
  struct lookup_case {
    const char *name;
    const char *key;
  } cases[] = {{"lookup, first line (host keeps its place)", "STATION="},
               {"lookup, last line (host keeps its place)", key},
               {"lookup, missing key (host keeps its place)", "NO_SUCH_KEY="}};
  for (const lookup_case &c : cases) {
    const auto kept = best_of(
        {[&] {
           for (int i = 0; i < kCalls; ++i) sink = GetStringItem(f, c.key, value)[0];
         },
         [&] {
           for (int i = 0; i < kCalls; ++i) sink = read_floor(f);
         },
         [&] {
           for (int i = 0; i < kCalls; ++i) sink = host_lookup_keeping_place(f, c.key);
         }},
        rounds);
    std::vector<double> kept_per_call;
    for (const double t : kept) kept_per_call.push_back(t / kCalls);
    row(c.name, kept_per_call, 1e6, "us");
  }
  close_stream(f);
}

int count_calls(bool host, const char *key, int calls, const char *path) {
  std::FILE *f = open_stream(path);
  if (f == nullptr) return 2;
  char value[256];
  for (int i = 0; i < calls; ++i) sink = host ? host_lookup(f, key) : GetStringItem(f, key, value)[0];
  close_stream(f);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *station = BRISALUN_EXAMPLES_DIR "/station.cfg";
  const char *station_last_key = "NEXT_VISIT=";
  if (argc >= 4 && (std::strcmp(argv[1], "--calls") == 0 || std::strcmp(argv[1], "--host-calls") == 0))
    return count_calls(argv[1][2] == 'h', argv[2], std::atoi(argv[3]), argc > 4 ? argv[4] : station);
  std::size_t mib = 64;
  int rounds = 7;
  std::string only;  // one part: small, keyed, log or hostile
  std::string only_case;  // of the hostile inputs, those whose name holds this
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
      only_case = argv[++i];
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      station = argv[i];
    }
  }
  std::printf("brisalun_dll stream floors on Windows, %s, best of %d interleaved rounds\n", kFlavour,
              rounds);
  try {
    const auto wanted = [&only](const char *part) { return only.empty() || only == part; };
    if (wanted("small")) small_file(station, station_last_key, rounds);
    // (The engine's streams have no text mode.)
    for (const bool text_mode : {false, true}) {
#if defined(BRISALUN_ENGINE_STREAMS)
      if (text_mode) break;
#endif
      if (wanted("keyed")) large_file(mib, rounds, text_mode);
      if (wanted("log")) log_file(mib, rounds, text_mode);
    }
    if (wanted("hostile")) hostile_inputs(mib, rounds, only_case);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "brisalun_stream_floor: %s\n", error.what());
    return 1;
  }
  return 0;
}
