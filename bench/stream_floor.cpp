// Side-by-side ratios of the stream exports to their floors, measured in one
// process on the same files, each figure the best of several alternating
// runs:
//  - 64 MiB files in the page cache against the memory floor, memchr() over
//    the same bytes already in memory (what no stream read can beat), with
//    the C library's own loops (getc_unlocked, fgets) shown beside it;
//  - per-call costs on the small example configuration against the same
//    lookup on an fmemopen() stream of the same bytes, which never makes a
//    system call;
//  - the trims against memmove() of the same length.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_files.h"
#include "bench_text.h"
#include "brisalun_dll.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr int kRuns = 13;

double seconds_of(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best times of each of `works`, run alternately after one warm-up round.
std::vector<double> best_of(const std::vector<std::function<void()>> &works, int runs = kRuns) {
  std::vector<double> best(works.size(), 1e30);
  for (const auto &work : works) work();
  for (int i = 0; i < runs; ++i)
    for (std::size_t w = 0; w < works.size(); ++w) best[w] = std::min(best[w], seconds_of(works[w]));
  return best;
}

volatile long long sink;

// The memory floor: memchr() over `text` for a byte that it does not hold.
long long memchr_floor(const std::string &text) {
  return std::memchr(text.data(), '\x01', text.size()) == nullptr ? 1 : 0;
}

// What refilling a stream buffer costs by itself: the file read to its end
// with read() in blocks of the size glibc gives the stream's buffer
// (st_blksize), nothing examined.
long long read_floor(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat info {};
  fstat(fd, &info);
  std::vector<char> block(static_cast<std::size_t>(info.st_blksize > 0 ? info.st_blksize : 4096));
  long long total = 0;
  ssize_t n;
  while ((n = read(fd, block.data(), block.size())) > 0) total += n;
  close(fd);
  return total;
}

long long getc_floor(std::FILE *f) {
  fseeko(f, 0, SEEK_SET);
  long long n = 0;
  flockfile(f);
  while (getc_unlocked(f) != EOF) ++n;
  funlockfile(f);
  return n;
}

void header(const char *title, const char *floor) {
  std::printf("\n%s\n%-46s %10s %10s %8s  %s\n", title, "case", "export", floor, "ratio", "target");
}

void row(const std::string &what, double measured, double floor, double target,
         const char *unit = "ms", double scale = 1e3) {
  const double ratio = measured / floor;
  char goal[32] = "-";
  if (target > 0) std::snprintf(goal, sizeof goal, "<= %.1f %s", target, ratio <= target ? "met" : "MISSED");
  std::printf("%-46s %8.3f%-2s %8.3f%-2s %8.2f  %s\n", what.c_str(), measured * scale, unit,
              floor * scale, unit, ratio, goal);
}

std::string random_ab(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, 'a');
  for (char &c : s) c = (random() & 1) ? 'a' : 'b';
  return s;
}


// glibc's memmem() over the file in 64 KiB blocks read with fread() from
// the same stream, keeping the last bytes of a block before the next (an
// occurrence may straddle two): how a host searches a file for a string
// when it has memmem().  1 when found.
long long memmem_loop(std::FILE *f, const std::string &pattern) {
  constexpr std::size_t kBlock = 64 << 10;
  static std::vector<char> block(kBlock + 4096);
  fseeko(f, 0, SEEK_SET);
  std::size_t kept = 0;
  std::size_t n;
  while ((n = std::fread(block.data() + kept, 1, kBlock, f)) > 0) {
    const std::size_t have = kept + n;
    if (memmem(block.data(), have, pattern.data(), pattern.size()) != nullptr) return 1;
    kept = std::min(pattern.size() - 1, have);
    std::memmove(block.data(), block.data() + have - kept, kept);
  }
  return 0;
}

// A host's own lookup that keeps the exports' promises: the position saved,
// a seek to 0, fgets(256) and strncmp line by line, the seek back.
long long host_lookup(std::FILE *f, const char *key) {
  const off_t entry = ftello(f);
  fseeko(f, 0, SEEK_SET);
  const std::size_t length = std::strlen(key);
  char line[256];
  long long found = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, length) == 0) {
      found = line[length];
      break;
    }
  }
  fseeko(f, entry, SEEK_SET);
  return found;
}

// The targets of a seek and of a lookup, in ratios to read(): at most 1.1
// times glibc's memmem loop or 1.3 times read(), whichever is larger; at
// most the host's fgets loop or 1.3 times read().
double seek_target(double memmem_ratio) { return std::max(1.1 * memmem_ratio, 1.3); }
double lookup_target(double host_ratio) { return std::max(host_ratio, 1.3); }
const char *verdict(double ratio, double target) { return ratio <= target ? "met" : "MISSED"; }

void large_files() {
  header("64 MiB files: ratio to memchr() over the same bytes in memory (C library loops beside)",
         "memchr");
  struct seek_case {
    std::string name;
    std::string text;
    std::string pattern;
  };
  std::string keyed = bench_files::keyed_lines(static_cast<int>(64 * kMiB / 36), "");
  keyed.resize(64 * kMiB - 14);
  keyed += "\n[CALIBRATION]";
  std::string periodic(256, 'a');
  for (std::size_t i = 1; i < 254; i += 2) periodic[i] = 'b';
  periodic[255] = 'c';
  std::string alternating(64 * kMiB, 'a');
  for (std::size_t i = 1; i < alternating.size(); i += 2) alternating[i] = 'b';
  const std::string random_text = random_ab(64 * kMiB, 777);
  const seek_case cases[] = {
      {"seek: [CALIBRATION] (13 bytes) at the end", keyed, "[CALIBRATION]"},
      {"seek: 255 a + b over a's", std::string(64 * kMiB, 'a'), std::string(255, 'a') + "b"},
      {"seek: (ab)^127 a + c over abab...", alternating, periodic},
      {"seek: random {a,b}^255 + c over random {a,b}", random_text, random_ab(255, 12345) + "c"},
      {"seek: random {a,b}^256 over random {a,b}", random_text, random_ab(256, 999)},
  };
  std::vector<std::string> linearity;
  for (const seek_case &c : cases) {
    const bench_files::file file(c.text);
    std::FILE *f = file.open();
    const auto t = best_of({[&] { sink = Move_File_Pointer_next_string(f, c.pattern.c_str(), 0); },
                            [&] { sink = memchr_floor(c.text); }, [&] { sink = getc_floor(f); },
                            [&] { sink = read_floor(file.path()); }, [&] { sink = memmem_loop(f, c.pattern); }});
    row(c.name, t[0], t[1], 0);
    row("  (getc_unlocked loop over the stream)", t[2], t[1], 0);
    row("  (read() of the file in buffer-sized blocks)", t[3], t[1], 0);
    row("  (glibc memmem() over 64 KiB fread() blocks)", t[4], t[1], 0);
    const double target = seek_target(t[4] / t[3]);
    std::printf("  export / read() %.2f, target max(1.1 x memmem loop, 1.3 x read()) %.2f: %s\n", t[0] / t[3], target,
                verdict(t[0] / t[3], target));
    std::fclose(f);
    // The same text cut to a quarter: the cost per byte stays (linear).
    const bench_files::file quarter(c.text.substr(0, c.text.size() / 4));
    std::FILE *q = quarter.open();
    const double small = best_of({[&] { sink = Move_File_Pointer_next_string(q, c.pattern.c_str(), 0); }}, 5)[0];
    std::fclose(q);
    char line[160];
    std::snprintf(line, sizeof line, "%-46s %6.3f ns/byte at 16 MiB, %6.3f at 64 MiB", c.name.c_str(),
                  small / static_cast<double>(c.text.size() / 4) * 1e9,
                  t[0] / static_cast<double>(c.text.size()) * 1e9);
    linearity.push_back(line);
  }
  std::printf("\nCost per byte of the seek at a quarter and at the whole size:\n");
  for (const std::string &line : linearity) std::printf("%s\n", line.c_str());
  std::printf("\n");

}

// Lookups on 64 MiB of keyed lines whose keys share their first bytes, as
// configuration files name them (bench_files::prefixed_lines): each against
// a bare read() of the file in buffer-sized blocks (what refilling the
// stream costs by itself) and memchr() over the bytes in memory.
void lookups() {
  const std::string lines = bench_files::prefixed_lines(64 * kMiB, "TARGET=found");
  const bench_files::file file(lines);
  std::FILE *f = file.open();
  char value[256];
  const struct {
    const char *name;
    const char *key;
  } cases[] = {
      {"key on the last line", "TARGET="},
      {"missing key", "NO_SUCH_KEY="},
      {"missing, first 3 bytes as every line's", "KEY_9="},
      {"found at the end, 3 bytes as every line's", "KEY_3="},
      {"missing, first 12 bytes as every 10th line's", "KEY_CHANNEL_Y="},
      {"found at the end, 12 as every 10th line's", "KEY_CHANNEL_X="},
  };
  std::printf("\n64 MiB of 40-byte keyed lines, every line beginning KEY, every tenth KEY_CHANNEL_\n"
              "%-46s %10s %10s %10s %8s %8s %10s %8s  %s\n",
              "lookup", "export", "read()", "memchr", "/read()", "/memchr", "host", "host/rd", "target");
  for (const auto &c : cases) {
    const auto t = best_of({[&] { sink = GetStringItem(f, c.key, value)[0]; },
                            [&] { sink = read_floor(file.path()); },
                            [&] { sink = memchr_floor(lines); }, [&] { sink = host_lookup(f, c.key); }});
    const double target = lookup_target(t[3] / t[1]);
    std::printf("%-46s %8.3fms %8.3fms %8.3fms %8.2f %8.2f %8.3fms %8.2f  <= %.2f %s\n", c.name, t[0] * 1e3,
                t[1] * 1e3, t[2] * 1e3, t[0] / t[1], t[0] / t[2], t[3] * 1e3, t[3] / t[1], target,
                verdict(t[0] / t[1], target));
  }
  std::printf("  (host: the host's fgets(256) + strncmp loop that keeps its place)\n");
  const auto t = best_of({[&] {
                            fseeko(f, 0, SEEK_SET);
                            char line[256];
                            while (std::fgets(line, sizeof line, f) != nullptr)
                              if (std::strncmp(line, "TARGET=", 7) == 0) break;
                            sink = line[7];
                          },
                          [&] { sink = read_floor(file.path()); }});
  std::printf("%-46s %8.3fms %8.3fms %10s %8.2f\n", "  (fgets(256) + strncmp loop, key on the last line)",
              t[0] * 1e3, t[1] * 1e3, "", t[0] / t[1]);
  std::fclose(f);
}

// GNU grep -F run on `path` for `pattern` until its first match (-q), its
// own start included: for scale.
extern "C" char **environ;
long long grep_fixed(const std::string &pattern, const std::string &path) {
  const char *argv[] = {"grep", "-F", "-q", "-e", pattern.c_str(), path.c_str(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "grep", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A log whose every line begins with a timestamp (bench_text::log_lines()):
// no byte of a timestamp, nor of the lines' fields, is rare in it.  Each
// export against the bare read() of the file; grep -F beside it for scale
// (a line feed in a pattern separates patterns for grep, so it looks for
// the date alone there, and it finds a key anywhere in a line).
void log_file() {
  const std::string log = bench_text::log_lines(64 * kMiB);
  const bench_files::file file(log);
  std::FILE *f = file.open();
  char value[256];
  const std::string next_day_line = std::string("\n") + bench_text::kLogNextDay;
  const struct {
    const char *name;
    bool seek;
    std::string pattern;
    std::string grep_pattern;
  } cases[] = {
      {"seek: timestamp on the last line", true, bench_text::kLogLastTimestamp, bench_text::kLogLastTimestamp},
      {"seek: missing timestamp", true, bench_text::kLogMissingTimestamp, bench_text::kLogMissingTimestamp},
      {"seek: line feed and the last line's date", true, next_day_line, bench_text::kLogNextDay},
      {"lookup: date of the last line (9 of 10 shared)", false, bench_text::kLogNextDay,
       bench_text::kLogNextDay},
      {"lookup: missing 37-byte key of common bytes", false, bench_text::kLogMissingLongKey,
       bench_text::kLogMissingLongKey},
  };
  std::printf("\n64 MiB log of 66-byte lines, each beginning with a timestamp (YYYY-MM-DD hh:mm:ss.mmm)\n"
              "%-46s %10s %10s %8s %10s %8s %10s %8s  %s\n",
              "case", "export", "read()", "/read()", "grep -F", "/read()", "peer", "/read()", "target");
  for (const auto &c : cases) {
    const auto t = best_of({[&] {
                              sink = c.seek ? Move_File_Pointer_next_string(f, c.pattern.c_str(), 0)
                                            : GetStringItem(f, c.pattern.c_str(), value)[0];
                            },
                            [&] { sink = read_floor(file.path()); },
                            [&] { sink = grep_fixed(c.grep_pattern, file.path()); },
                            [&] { sink = c.seek ? memmem_loop(f, c.pattern) : host_lookup(f, c.pattern.c_str()); }});
    const double target = c.seek ? seek_target(t[3] / t[1]) : lookup_target(t[3] / t[1]);
    std::printf("%-46s %8.3fms %8.3fms %8.2f %8.3fms %8.2f %8.3fms %8.2f  <= %.2f %s\n", c.name, t[0] * 1e3,
                t[1] * 1e3, t[0] / t[1], t[2] * 1e3, t[2] / t[1], t[3] * 1e3, t[3] / t[1], target,
                verdict(t[0] / t[1], target));
  }
  std::printf("  (peer: glibc's memmem() over 64 KiB fread() blocks for a seek, the host's fgets(256) +\n"
              "   strncmp loop that keeps its place for a lookup)\n");
  std::fclose(f);
}


// Inputs that no search was tuned for (bench_text.h), 32 MiB each: each
// export against the bare read() of the file and, measured in the same
// runs, its peer: glibc's memmem() loop for a seek, the host's fgets(256)
// + strncmp loop for a lookup.  Targets: a seek at most 1.1 times the
// memmem loop or 1.3 times read(), whichever is larger; a lookup at most
// the host's loop or 1.3 times read().
void hostile_inputs(const char *only_case) {
  constexpr std::size_t kBytes = 32 * kMiB;
  const std::string near_periodic = bench_text::near_periodic_text(kBytes);
  const std::string two_letters = bench_text::random_two_letters(256, 2027);
  const std::string key200 = bench_text::shared_prefix_key();
  struct hostile_case {
    std::string name;
    bool seek;
    std::string text;
    std::string needle;
  };
  const hostile_case cases[] = {
      {"seek: near-periodic text, periodic 256 bytes", true, near_periodic, bench_text::periodic_pattern(256)},
      {"seek: the same, its last byte changed", true, near_periodic, bench_text::near_periodic_pattern(256, {255})},
      {"seek: the same, 64 bytes, 2 bytes changed", true, near_periodic,
       bench_text::near_periodic_pattern(64, {10, 40})},
      {"seek: slices of a {a,b}^256 pattern (grams)", true, bench_text::slices_of(two_letters, kBytes), two_letters},
      {"seek: 4 KiB of = lines, log, 64 = at the end", true,
       bench_text::banner_then_log(kBytes, std::string(64, '=')), std::string(64, '=')},
      {"seek: the log alone, 64 = at the end", true, bench_text::log_lines(kBytes) + std::string(64, '=') + "\n",
       std::string(64, '=')},
      {"lookup: line feeds only, key \\n\\n", false, bench_text::line_feeds(kBytes), "\n\n"},
      {"lookup: 5-byte lines, each the key but a byte", false, bench_text::near_key_lines(kBytes),
       bench_text::kNearKey},
      {"lookup: key sharing 200 bytes with every line", false, bench_text::shared_prefix_lines(kBytes), key200},
      {"lookup: 4 KiB of = lines, log, its last date", false, bench_text::banner_then_log(kBytes, "end"),
       bench_text::kLogNextDay},
  };
  std::printf("\nInputs no search was tuned for, 32 MiB each: ratios to a bare read() of the file\n"
              "%-46s %10s %10s %8s %8s %8s  %s\n",
              "case", "export", "read()", "/read()", "memmem", "host", "target");
  char value[256];
  for (const hostile_case &c : cases) {
    if (only_case != nullptr && c.name.find(only_case) == std::string::npos) continue;
    const bench_files::file file(c.text);
    std::FILE *f = file.open();
    long long found = -2, memmem_found = -2;
    const auto t = best_of({[&] {
                              found = c.seek ? Move_File_Pointer_next_string(f, c.needle.c_str(), 0)
                                             : GetStringItem(f, c.needle.c_str(), value)[0];
                            },
                            [&] { sink = read_floor(file.path()); },
                            [&] { memmem_found = memmem_loop(f, c.needle); },
                            [&] { sink = host_lookup(f, c.needle.c_str()); }},
                           7);
    const double ratio = t[0] / t[1];
    const double target = c.seek ? seek_target(t[2] / t[1]) : lookup_target(t[3] / t[1]);
    std::printf("%-46s %8.3fms %8.3fms %8.2f %8.2f %8.2f  <= %.2f %s%s\n", c.name.c_str(), t[0] * 1e3, t[1] * 1e3,
                ratio, t[2] / t[1], t[3] / t[1], target, verdict(ratio, target),
                c.seek && (found == 1) != (memmem_found == 1) ? " (memmem disagrees)" : "");
    std::fclose(f);
  }
  std::printf("  (memmem: glibc's memmem() over 64 KiB fread() blocks, the target's peer for a seek; host: the\n"
              "   host's fgets(256) + strncmp loop that keeps its place, the peer for a lookup; both / read())\n");
}

// Many lookups on the small example file, per call, against a host's own
// loop that keeps the same promises (host_lookup()).
void small_file_promises(const char *station_path) {
  header("Small file (examples/station.cfg), 10,000 lookups: per call, ratio to the host's loop with the "
         "same promises (ftell, seek to 0, fgets(256) + strncmp, seek back)",
         "host");
  std::FILE *file = std::fopen(station_path, "rb");
  if (file == nullptr) {
    std::printf("cannot read %s\n", station_path);
    return;
  }
  char value[256];
  constexpr int kCalls = 10000;
  struct lookup_case {
    const char *name;
    const char *key;
  } cases[] = {{"lookup: first line", "STATION="}, {"lookup: last line", "NEXT_VISIT="},
               {"lookup: missing key", "NO_SUCH_KEY="}};
  for (const lookup_case &c : cases) {
    const auto t = best_of({[&] {
                              for (int i = 0; i < kCalls; ++i) sink = GetStringItem(file, c.key, value)[0];
                            },
                            [&] {
                              for (int i = 0; i < kCalls; ++i) sink = host_lookup(file, c.key);
                            }},
                           9);
    row(c.name, t[0] / kCalls, t[1] / kCalls, 1.0, "us", 1e6);
  }
  std::fclose(file);
}

void small_file(const char *station_path) {
  header("Small file (examples/station.cfg): cost per call, ratio to the same call on an fmemopen() "
         "stream",
         "fmemopen");
  std::string text;
  if (std::FILE *f = std::fopen(station_path, "rb")) {
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    std::fclose(f);
  }
  if (text.empty()) {
    std::printf("cannot read %s\n", station_path);
    return;
  }
  std::FILE *file = std::fopen(station_path, "rb");
  std::FILE *memory = fmemopen(text.data(), text.size(), "rb");
  char value[256];
  constexpr int kCalls = 20000;
  struct lookup_case {
    const char *name;
    const char *key;
  } cases[] = {{"lookup: first line", "STATION="}, {"lookup: last line", "SAMPLE_HOURS="},
               {"lookup: missing key", "NO_SUCH_KEY="}};
  for (const lookup_case &c : cases) {
    auto calls = [&](std::FILE *stream) {
      return [&, stream] {
        for (int i = 0; i < kCalls; ++i) sink = GetStringItem(stream, c.key, value)[0];
      };
    };
    const auto t = best_of({calls(file), calls(memory)}, 9);
    row(c.name, t[0] / kCalls, t[1] / kCalls, 1.2, "us", 1e6);
  }
  std::fclose(file);
  std::fclose(memory);
}

void trims() {
  header("Trims of a 64 MiB string: ratio to memmove() of the same length", "memmove");
  std::string text(64 * kMiB, 'x');
  for (std::size_t i = 0; i < text.size(); i += 8) text[i] = ' ';
  text = " " + text + " ";
  std::vector<char> work(text.size() + 1), scratch(text.size() + 1);
  auto fresh = [&] { std::memcpy(work.data(), text.c_str(), text.size() + 1); };
  struct trim_case {
    const char *name;
    void(BRISALUN_CALL *trim)(char *);
  };
  for (const trim_case c : {trim_case{"VQL_All_Trim (every 8th byte a space)", VQL_All_Trim},
                            trim_case{"VQL_LTrim", VQL_LTrim}, trim_case{"VQL_RTrim", VQL_RTrim},
                            trim_case{"VQL_Trim", VQL_Trim}}) {
    double best_trim = 1e30, best_move = 1e30;
    for (int i = 0; i < 9; ++i) {
      fresh();
      best_trim = std::min(best_trim, seconds_of([&] { c.trim(work.data()); }));
      fresh();
      best_move = std::min(best_move, seconds_of([&] {
        std::memmove(scratch.data(), work.data() + 1, text.size());
      }));
    }
    row(c.name, best_trim, best_move, 0);
  }
}

}  // namespace

// brisalun_stream_floor --calls KEY N [FILE]: only N lookups of KEY on one
// stream of FILE (the example configuration), for counting the system calls
// of a lookup:  strace -c -e trace=read,lseek brisalun_stream_floor --calls KEY 1000
int count_calls(const char *key, int calls, const char *path) {
  std::FILE *stream = std::fopen(path, "rb");
  if (stream == nullptr) return 2;
  char value[256];
  for (int i = 0; i < calls; ++i) sink = GetStringItem(stream, key, value)[0];
  std::fclose(stream);
  return 0;
}

int main(int argc, char **argv) {
  const char *station = BRISALUN_EXAMPLES_DIR "/station.cfg";
  if (argc >= 4 && std::strcmp(argv[1], "--calls") == 0)
    return count_calls(argv[2], std::atoi(argv[3]), argc > 4 ? argv[4] : station);
  // --only PART: one part (small, seeks, lookups, log, hostile, trims);
  // --only hostile --case TEXT: the inputs whose name holds TEXT.
  const char *only = argc >= 3 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : nullptr;
  if (only == nullptr && argc > 1) station = argv[1];
  auto wanted = [only](const char *part) { return only == nullptr || std::strcmp(only, part) == 0; };
  std::printf("brisalun_dll stream floors, best of %d alternating runs\n", kRuns);
  if (wanted("small")) small_file(station);
  if (wanted("small")) small_file_promises(station);
  if (wanted("hostile")) hostile_inputs(argc >= 5 && std::strcmp(argv[3], "--case") == 0 ? argv[4] : nullptr);
  if (wanted("seeks")) large_files();
  if (wanted("lookups")) lookups();
  if (wanted("log")) log_file();
  if (wanted("trims")) trims();
  return 0;
}
