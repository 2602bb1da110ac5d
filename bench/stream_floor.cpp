// Side-by-side ratios of the stream exports (and the trims) to their
// floors, measured in one process on the same 64 MiB files:
//   Move_File_Pointer_next_string  vs a bare getc_unlocked loop over the stream
//   GetStringItem                  vs a bare fgets(256) + strncmp loop
//   the trims                      vs memmove of the same length
// Each figure is the best of several alternating runs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "brisalun_dll.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr int kRuns = 9;

double seconds_of(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best times of `measured` and `floor`, run alternately.
std::pair<double, double> best_pair(const std::function<void()> &measured,
                                    const std::function<void()> &floor) {
  double best_measured = 1e30, best_floor = 1e30;
  measured();  // warm the page cache and the stream buffer
  floor();
  for (int i = 0; i < kRuns; ++i) {
    best_floor = std::min(best_floor, seconds_of(floor));
    best_measured = std::min(best_measured, seconds_of(measured));
  }
  return {best_measured, best_floor};
}

volatile long long sink;

long long getc_floor(std::FILE *f) {
  fseeko(f, 0, SEEK_SET);
  long long n = 0;
  flockfile(f);
  while (getc_unlocked(f) != EOF) ++n;
  funlockfile(f);
  return n;
}

void report(const char *what, const char *floor, std::pair<double, double> t, double target,
            std::size_t bytes) {
  const double ratio = t.first / t.second;
  std::printf("%-44s %-26s %9.2f %9.2f %7.2f  %s\n", what, floor, t.first * 1e3, t.second * 1e3,
              ratio,
              target > 0 ? (ratio <= target ? ("<= " + std::to_string(target).substr(0, 4) + " ok").c_str()
                                            : ("<= " + std::to_string(target).substr(0, 4) + " MISSED").c_str())
                         : "-");
  (void)bytes;
}

}  // namespace

int main() {
  std::printf("brisalun_dll stream floors: 64 MiB files, best of %d alternating runs\n\n", kRuns);
  std::printf("%-44s %-26s %9s %9s %7s  %s\n", "export", "floor", "export ms", "floor ms", "ratio",
              "target");

  {  // Pattern seek, an easy pattern found at the very end.
    std::string text = bench_files::keyed_lines(static_cast<int>(64 * kMiB / 36), "");
    text.resize(64 * kMiB - 19);
    text += "\nEND-OF-DATA-MARKER";
    const bench_files::file file(text);
    std::FILE *f = file.open();
    const auto t = best_pair(
        [&] { sink = Move_File_Pointer_next_string(f, "END-OF-DATA-MARKER", 0); },
        [&] { sink = getc_floor(f); });
    report("Move_File_Pointer_next_string, found at end", "getc_unlocked loop", t, 1.5, text.size());
    std::fclose(f);
  }

  {  // Pattern seek, worst cases for the matching: long partial matches that
     // break on almost every character, none of them found.
    struct hard_case {
      const char *name;
      std::string pattern;
      std::string (*text)(std::size_t);
    };
    std::string alternating(256, 'a');
    for (std::size_t i = 1; i < 254; i += 2) alternating[i] = 'b';
    alternating[255] = 'c';
    std::string random_ab(256, 'a');
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (char &c : random_ab) c = (next() >> 16) & 1 ? 'a' : 'b';
    random_ab[255] = 'c';
    const hard_case cases[] = {
        {"Move_File_Pointer_next_string, 255 a + b", std::string(255, 'a') + "b",
         [](std::size_t n) { return std::string(n, 'a'); }},
        {"  (ab)^127 a + c over abab...", alternating,
         [](std::size_t n) {
           std::string t(n, 'a');
           for (std::size_t i = 1; i < n; i += 2) t[i] = 'b';
           return t;
         }},
        {"  random {a,b}^255 + c over random {a,b}", random_ab,
         [](std::size_t n) {
           std::string t(n, 'a');
           std::uint32_t r = 777;
           for (char &c : t) c = ((r = r * 1664525u + 1013904223u) >> 16) & 1 ? 'a' : 'b';
           return t;
         }},
    };
    for (const hard_case &h : cases) {
      std::vector<double> per_byte;
      for (const std::size_t size : {16 * kMiB, 64 * kMiB}) {
        const bench_files::file file(h.text(size));
        std::FILE *f = file.open();
        const auto t = best_pair([&] { sink = Move_File_Pointer_next_string(f, h.pattern.c_str(), 0); },
                                 [&] { sink = getc_floor(f); });
        // The target is set for the first case; the others are shown as found.
        if (size == 64 * kMiB) report(h.name, "getc_unlocked loop", t, &h == cases ? 2.5 : 0, size);
        per_byte.push_back(t.first / static_cast<double>(size) * 1e9);
        std::fclose(f);
      }
      std::printf("%-44s %-26s %9s %9s %7.2f  (ns/byte: 16 MiB %.3f, 64 MiB %.3f)\n",
                  "    cost per byte, 64 MiB over 16 MiB", "", "", "", per_byte[1] / per_byte[0],
                  per_byte[0], per_byte[1]);
    }
  }

  {  // Keyed lookup of the last line.
    std::string text = bench_files::keyed_lines(static_cast<int>(64 * kMiB / 36), "TARGET=found");
    const bench_files::file file(text);
    std::FILE *f = file.open();
    char value[256];
    const auto t = best_pair(
        [&] { sink = GetStringItem(f, "TARGET=", value)[0]; },
        [&] {
          fseeko(f, 0, SEEK_SET);
          char line[256];
          while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::strncmp(line, "TARGET=", 7) == 0) break;
          sink = line[7];
        });
    report("GetStringItem, key on the last line", "fgets(256) + strncmp loop", t, 1.15, text.size());
    std::fclose(f);
  }

  {  // Trims of a 64 MiB string against memmove of the same length.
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
      for (int i = 0; i < kRuns; ++i) {
        fresh();
        best_trim = std::min(best_trim, seconds_of([&] { c.trim(work.data()); }));
        fresh();
        best_move = std::min(best_move, seconds_of([&] {
          std::memmove(scratch.data(), work.data() + 1, text.size());
        }));
      }
      report(c.name, "memmove, same length", {best_trim, best_move}, 0, text.size());
    }
  }
  return 0;
}
