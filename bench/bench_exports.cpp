// Google Benchmark for every family of exports.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brisalun_dll.h"
#include "bench_files.h"

namespace {

// ---- keyed text ------------------------------------------------------------------

void BM_GetStringItem_LastOfNLines(benchmark::State &state) {
  const auto lines = static_cast<int>(state.range(0));
  // Keys run from KEY0= to at most KEY96= and then repeat, so none matches TARGET= and the lookup
  // can succeed only on the last line.
  const bench_files::file file(bench_files::keyed_lines(lines, "TARGET=found"));
  std::FILE *stream = file.open();
  char value[256];
  // Nothing here rewinds the stream, so each later iteration starts where the previous lookup left
  // the position.
  for (auto _ : state) benchmark::DoNotOptimize(GetStringItem(stream, "TARGET=", value));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
  std::fclose(stream);
}
BENCHMARK(BM_GetStringItem_LastOfNLines)->Arg(10)->Arg(1000)->Arg(100000);

void BM_GetStringItem_mode_Stepping(benchmark::State &state) {
  const bench_files::file file(bench_files::keyed_lines(1000, "TARGET=found"));
  std::FILE *stream = file.open();
  char value[256];
  for (auto _ : state) {
    // One iteration is a whole series of calls: mode is 0 for the first and 1 for the rest, and
    // the series ends at the first call that leaves ftell() unchanged. The ftell() calls are part
    // of the measured time.
    std::int32_t mode = 0;
    while (true) {
      const long before = std::ftell(stream);
      GetStringItem_mode(stream, "KEY", value, mode);
      if (std::ftell(stream) == before) break;
      mode = 1;
    }
  }
  std::fclose(stream);
}
BENCHMARK(BM_GetStringItem_mode_Stepping);

void BM_Move_File_Pointer_next_string(benchmark::State &state) {
  const bool worst = state.range(0) != 0;
  const std::size_t size = 1 << 20;
  // In the worst case a comparison begun at nearly any offset matches 255 bytes and then fails on
  // the b, so a matcher that restarts at each offset needs about 255 * 2^20 comparisons and finds
  // nothing.
  const bench_files::file file(worst ? std::string(size, 'a')
                                     : bench_files::keyed_lines(30000, "MARKER") );
  const std::string pattern = worst ? std::string(255, 'a') + "b" : "MARKER";
  std::FILE *stream = file.open();
  for (auto _ : state) benchmark::DoNotOptimize(Move_File_Pointer_next_string(stream, pattern.c_str(), 0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
  state.SetLabel(worst ? "255 a then b over a's" : "pattern at the end");
  std::fclose(stream);
}
BENCHMARK(BM_Move_File_Pointer_next_string)->Arg(0)->Arg(1);

// ---- strings -------------------------------------------------------------------------

template <void(BRISALUN_CALL *Trim)(char *)>
void BM_Trim(benchmark::State &state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::string text(length, 'x');
  // Blanks go at 0, 8, 16 and so on. With a length of 64 that is 8 blanks; the one at index 0
  // joins the four added in front for a leading run of 5, the trailing run is 4, and the text is
  // 72 bytes.
  for (std::size_t i = 0; i < length; i += 8) text[i] = ' ';
  text = "    " + text + "    ";
  std::vector<char> work(text.size() + 1);
  for (auto _ : state) {
    // Trim works in place, so without a new copy later iterations would get text already trimmed.
    // The extra byte carries the terminator, and the copy is timed too.
    std::memcpy(work.data(), text.c_str(), text.size() + 1);
    Trim(work.data());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Trim<VQL_All_Trim>)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_Trim<VQL_LTrim>)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_Trim<VQL_RTrim>)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_Trim<VQL_Trim>)->Arg(64)->Arg(1 << 16);

void BM_Count_item_in_string(benchmark::State &state) {
  // The repeated piece is 10 bytes, so an Arg of 64 gives 7 pieces, or 70 bytes.
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "12.5 -3 x\t";
  for (auto _ : state) benchmark::DoNotOptimize(Count_item_in_string(text.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Count_item_in_string)->Arg(64)->Arg(1 << 16);

// ---- paths and file size ----------------------------------------------------------------

void BM_Paths(benchmark::State &state) {
  const char *path = "C:\\stations\\north_ridge\\logs\\nrw42_2026.log";
  char out[260];
  char changed[128];
  for (auto _ : state) {
    Extract_Filename_only(path, out);
    ZT_Get_FileExtension(path, out);
    // The extension is changed in the buffer itself, so each iteration first restores the path.
    std::strcpy(changed, path);
    ZT_change_extension(changed, ".bak");
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_Paths);

void BM_ZT_GetFileSize(benchmark::State &state) {
  const bench_files::file file(std::string(4096, 'z'));
  std::int32_t size = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ZT_GetFileSize(file.path().c_str(), &size));
}
BENCHMARK(BM_ZT_GetFileSize);

// ---- numbers and popups -------------------------------------------------------------------

void BM_Extract_HMS_from_Htime(benchmark::State &state) {
  double hours = 0.0;
  std::int32_t h, m, s;
  for (auto _ : state) {
    Extract_HMS_from_Htime(hours, &h, &m, &s);
    // The step is just under a second (3600 * 0.000277 = 0.9972), so successive calls get
    // different times.
    hours += 0.000277;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Extract_HMS_from_Htime);

void BM_Find_Max_Min_value(benchmark::State &state) {
  const auto code = static_cast<std::int32_t>(state.range(0));
  std::vector<double> doubles(4096);
  // 7919 shares no factor with 1000, so the 4096 elements cover every whole value from -500 to
  // 499; index 1 gives 419.
  for (std::size_t i = 0; i < doubles.size(); ++i) doubles[i] = static_cast<double>((i * 7919) % 1000) - 500.0;
  std::vector<float> floats(doubles.begin(), doubles.end());
  std::vector<std::int32_t> ints(doubles.begin(), doubles.end());
  std::vector<std::int8_t> bytes(doubles.size());
  // The remainder lies within -127 to 127 and so fits a signed byte: -500 becomes -116.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::int8_t>(ints[i] % 128);
  // Code 2 takes the last branch and gets 32-bit integers. Each array holds 4096 elements, the
  // count passed below.
  const void *data = code == 1 ? static_cast<const void *>(bytes.data())
                     : code == 4 ? static_cast<const void *>(floats.data())
                     : code == 5 ? static_cast<const void *>(doubles.data())
                                 : static_cast<const void *>(ints.data());
  for (auto _ : state) {
    // Reset on each pass to values no element reaches, so an earlier result cannot carry over.
    double maximum = -1e300, minimum = 1e300;
    Find_Max_Min_value(data, code, 4096, &maximum, &minimum);
    benchmark::DoNotOptimize(maximum);
    benchmark::DoNotOptimize(minimum);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Find_Max_Min_value)->Arg(1)->Arg(2)->Arg(4)->Arg(5);

void BM_Popups(benchmark::State &state) {
  // The reported time is the sum of both popups, one with a number and one with text.
  for (auto _ : state) {
    VQL_ValuePopup("Reading", "Voltage", 3.3f);
    VQL_StrValuePopup("Station", "Serial", "NRW-0042");
  }
}
BENCHMARK(BM_Popups);

}  // namespace

BENCHMARK_MAIN();
