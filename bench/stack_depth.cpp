// The stack that the stream exports use, measured: each call runs on a
// thread whose stack is a buffer of this program's, filled beforehand with
// a marker byte; the deepest byte the call changed is how far its frames,
// and the C library's below them, reached.  Each export runs on the inputs
// that take its deepest paths: the longest pattern and key, a new choice
// on a sample, the fallback, short spans through the automaton, the walk.
//
//   brisalun_stack_depth
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_text.h"
#include "brisalun_dll.h"

namespace {

constexpr std::size_t kStack = 256 << 10;
constexpr unsigned char kMarker = 0xA5;

struct job {
  const std::function<void()> *work;
};

void *run_job(void *argument) {
  (*static_cast<job *>(argument)->work)();
  return nullptr;
}

// The bytes of stack that `work` used, beyond what the thread's start and
// a call that does nothing use.
std::size_t depth_of(const std::function<void()> &work) {
  static std::vector<unsigned char> stack(kStack + 4096);
  auto *base = reinterpret_cast<unsigned char *>((reinterpret_cast<std::uintptr_t>(stack.data()) + 4095) &
                                                 ~std::uintptr_t{4095});
  std::memset(base, kMarker, kStack);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, base, kStack);
  job j{&work};
  pthread_t thread;
  pthread_create(&thread, &attributes, run_job, &j);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  std::size_t untouched = 0;
  while (untouched < kStack && base[untouched] == kMarker) ++untouched;
  return kStack - untouched;
}

}  // namespace

int main() {
  const std::function<void()> nothing = [] {};
  const std::size_t start = depth_of(nothing);

  const std::string pattern_256 = bench_text::periodic_pattern(256);
  const std::string pattern_64 = bench_text::periodic_pattern(64);
  const bench_files::file near_periodic(bench_text::near_periodic_text(1 << 20));
  const bench_files::file log(bench_text::log_lines(1 << 20));
  const std::string two = bench_text::random_two_letters(256, 2027);
  const bench_files::file slices(bench_text::slices_of(two, 1 << 20));
  const bench_files::file near_key(bench_text::near_key_lines(1 << 20));
  const bench_files::file shared(bench_text::shared_prefix_lines(1 << 20));
  const std::string key_255(255, 'S');
  char value[256];

  // Each stream opened before its call is measured, and closed after.
  struct measured {
    const char *name;
    const bench_files::file *file;
    bool unbuffered;
    std::function<void(std::FILE *)> call;
  };
  const auto seek = [](const std::string &pattern) {
    return [&pattern](std::FILE *f) { Move_File_Pointer_next_string(f, pattern.c_str(), 0); };
  };
  const auto lookup = [&value](const std::string &key) {
    return [&key, &value](std::FILE *f) {
      GetStringItem(f, key.c_str(), value);
      GetStringItem_mode(f, key.c_str(), value, 1);
    };
  };
  const std::string date = bench_text::kLogNextDay;
  const std::string near = bench_text::kNearKey;
  const std::string key200 = bench_text::shared_prefix_key();
  const measured runs[] = {
      {"seek, 256-byte pattern, near-periodic text (choice, fallback)", &near_periodic, false, seek(pattern_256)},
      {"seek, 256-byte pattern, slices of it (grams, fallback)", &slices, false, seek(two)},
      {"seek, 256-byte pattern, unbuffered (automaton)", &near_periodic, true, seek(pattern_256)},
      {"seek, 64-byte pattern, near-periodic text", &near_periodic, false, seek(pattern_64)},
      {"seek, 64-byte pattern, unbuffered (automaton)", &near_periodic, true, seek(pattern_64)},
      {"lookup, log (choice: pair, line start)", &log, false, lookup(date)},
      {"lookup, 5-byte lines (choice, walk)", &near_key, false, lookup(near)},
      {"lookup, key sharing 200 bytes with every line", &shared, false, lookup(key200)},
      {"lookup, 255-byte key", &shared, false, lookup(key_255)},
  };
  std::printf("Stack the stream exports use beyond a thread's start (%zu bytes), C library's frames included\n",
              start);
  std::size_t deepest_seek = 0, deepest_lookup = 0;
  for (const measured &m : runs) {
    std::FILE *f = m.file->open();
    if (m.unbuffered) std::setvbuf(f, nullptr, _IONBF, 0);
    const std::function<void()> work = [&m, f] { m.call(f); };
    const std::size_t used = depth_of(work) - start;
    std::fclose(f);
    std::printf("%-64s %6zu bytes\n", m.name, used);
    std::size_t &deepest = std::strncmp(m.name, "seek", 4) == 0 ? deepest_seek : deepest_lookup;
    if (used > deepest) deepest = used;
  }
  std::printf("deepest: Move_File_Pointer_next_string %zu bytes, GetStringItem(_mode) %zu bytes\n", deepest_seek,
              deepest_lookup);
  return 0;
}
