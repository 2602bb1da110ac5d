/*
 * Walks through the library's exports on an example configuration and prints each call with its
 * result. run_demo finds the directory, opens the file once and passes that one stream to the
 * lookups and seeks. The stream's position and the value buffer carry over from step to step, so
 * the order of the calls matters. A file that cannot be found or opened ends the run with 2;
 * otherwise it returns 0 without judging the results.
 */
#include "demo.h"

#include "host_streams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace brisalun_host {

namespace {

constexpr const char *kStationFile = "station.cfg";

// Opening is the test, so a file that exists but may not be read counts as absent.
bool readable(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Returns the directory with a trailing slash, ready for a file name, or an empty string when the
// station file cannot be read there. A requested directory is the sole candidate, with no fallback
// to the default one.
std::string find_examples(const std::string &requested) {
  std::vector<std::string> candidates;
  if (!requested.empty()) {
    candidates.push_back(requested + "/");
  } else {
    // No separator is put between the first two parts, so one of them has to supply it.
    candidates.push_back(executable_directory() + BRISALUN_RELATIVE_EXAMPLES_DIR + "/");
  }
  for (const auto &dir : candidates)
    if (readable(dir + kStationFile)) return dir;
  return {};
}

void heading(const char *title) { std::printf("\n== %s\n", title); }

}  // namespace

int run_demo(const library_exports &lib, const std::string &examples_dir) {
  const std::string dir = find_examples(examples_dir);
  if (dir.empty()) {
    std::fprintf(stderr, "brisalun: cannot find %s; name its directory with --examples DIR\n",
                 kStationFile);
    return 2;
  }
  const std::string station = dir + kStationFile;
  const brisalun_host::stream opened = brisalun_host::open_stream(station.c_str());
  // Borrowed from opened, which has to stay alive as long as the pointer is used.
  std::FILE *stream = opened.get();
  if (stream == nullptr) {
    std::fprintf(stderr, "brisalun: cannot open %s\n", station.c_str());
    return 2;
  }
  std::printf("A tour of brisalun_dll on %s\n", station.c_str());
  char value[256];

  heading("Keyed lookups");
  lib.GetStringItem(stream, "STATION=", value);
  std::printf("GetStringItem(\"STATION=\")            -> \"%s\"  (stream stays at %lld)\n", value,
              static_cast<long long>(position_of(stream)));
  lib.GetStringItem(stream, "MISSING=", value);
  std::printf("GetStringItem(\"MISSING=\")            -> \"%s\"  (no such line: empty)\n", value);
  std::printf("GetStringItem_mode(\"SENSOR=\") stepping through a repeated key:\n");
  // Mode 0 serves the first lookup; the loop then sets 1, and the later ones go on from where the
  // stream stands. A false return ends it, so the number of SENSOR= lines need not be known.
  for (std::int32_t mode = 0;; mode = 1) {
    if (!next_keyed_value(lib, stream, "SENSOR=", value, mode)) {
      std::printf("  mode %d -> \"\" (no further line; stream stays at %lld)\n", mode,
                  static_cast<long long>(position_of(stream)));
      break;
    }
    std::printf("  mode %d -> \"%s\"  (stream now at %lld)\n", mode, value,
                static_cast<long long>(position_of(stream)));
  }

  heading("Pattern seek");
  // The position this seek leaves is where the mode 1 lookup below starts, so the two must stay in
  // this order.
  const int found = lib.Move_File_Pointer_next_string(stream, "[CALIBRATION]\n", 0);
  std::printf("Move_File_Pointer_next_string(\"[CALIBRATION]\\n\", 0) -> %d  (stream at %lld)\n",
              found, static_cast<long long>(position_of(stream)));
  lib.GetStringItem_mode(stream, "SENSOR=", value, 1);
  std::printf("GetStringItem_mode(\"SENSOR=\", mode 1)  -> \"%s\"  (first line after the marker)\n",
              value);
  // Noted before the seek for an absent pattern, so the output can show both positions side by
  // side.
  const long long at = static_cast<long long>(position_of(stream));
  const int absent = lib.Move_File_Pointer_next_string(stream, "[NOWHERE]", 1);
  std::printf("Move_File_Pointer_next_string(\"[NOWHERE]\", 1)     -> %d  (stream back at %lld, was %lld)\n",
              absent, static_cast<long long>(position_of(stream)), at);

  heading("Strings");
  lib.GetStringItem(stream, "OPERATOR=", value);
  std::printf("value of OPERATOR=                 \"%s\"\n", value);
  char text[256];
  // The trim functions change their argument in place, so each starts from a fresh copy of value.
  // Both buffers have 256 bytes, so the copy fits.
  std::strcpy(text, value);
  lib.VQL_Trim(text);
  std::printf("VQL_Trim                        -> \"%s\"\n", text);
  std::strcpy(text, value);
  lib.VQL_LTrim(text);
  std::printf("VQL_LTrim                       -> \"%s\"\n", text);
  std::strcpy(text, value);
  lib.VQL_RTrim(text);
  std::printf("VQL_RTrim                       -> \"%s\"\n", text);
  std::strcpy(text, value);
  lib.VQL_All_Trim(text);
  std::printf("VQL_All_Trim                    -> \"%s\"\n", text);
  lib.GetStringItem(stream, "TEMPERATURES=", value);
  std::printf("Count_item_in_string(\"%s\") -> %d\n", value,
              static_cast<int>(lib.Count_item_in_string(value)));

  heading("Paths and file size");
  lib.GetStringItem(stream, "LOG_PATH=", value);
  char part[260];
  lib.Extract_Filename_only(value, part);
  std::printf("Extract_Filename_only(\"%s\") -> \"%s\"\n", value, part);
  lib.ZT_Get_FileExtension(value, part);
  std::printf("ZT_Get_FileExtension                -> \"%s\"\n", part);
  std::strcpy(text, value);
  lib.ZT_change_extension(text, ".bak");
  std::printf("ZT_change_extension(\".bak\")         -> \"%s\"\n", text);
  lib.GetStringItem(stream, "EXPORT_PATH=", value);
  lib.Extract_Filename_only(value, part);
  std::printf("Extract_Filename_only(\"%s\") -> \"%s\"\n", value, part);
  // Starts at -1, which no real file size equals, so a call that stored nothing would show in the
  // output.
  std::int32_t size = -1;
  const std::int32_t measured = lib.ZT_GetFileSize(station.c_str(), &size);
  std::printf("ZT_GetFileSize(\"%s\") -> %d, size %ld bytes\n", kStationFile,
              static_cast<int>(measured), static_cast<long>(size));

  heading("Numbers (every step truncates toward zero)");
  for (const char *key : {"SAMPLE_HOURS=", "UPTIME_HOURS="}) {
    lib.GetStringItem(stream, key, value);
    std::int32_t h = 0, m = 0, s = 0;
    // strtod gives 0 for a value without a leading number, so a key that is not found is shown as
    // zero hours.
    lib.Extract_HMS_from_Htime(std::strtod(value, nullptr), &h, &m, &s);
    std::printf("Extract_HMS_from_Htime(%s) -> %ld h %ld min %ld s\n", value,
                static_cast<long>(h), static_cast<long>(m), static_cast<long>(s));
  }
  lib.GetStringItem(stream, "TEMPERATURES=", value);
  std::vector<float> temperatures;
  // strtof skips leading blanks and sets end past the number. From "21.5 19" it takes 21.5, then
  // 19, then finds nothing and leaves end at p, which stops the loop. A comma would stop it too.
  for (char *p = value, *end = nullptr;; p = end) {
    const float t = std::strtof(p, &end);
    if (end == p) break;
    temperatures.push_back(t);
  }
  // Both start from the first item, so neither begins at a value outside the list; an empty list
  // starts them at 0.
  double maximum = temperatures.empty() ? 0.0 : temperatures[0];
  double minimum = maximum;
  // The second argument goes with the item type, 4 for these floats and 1 for the int8 gusts
  // below, so the two must be changed together.
  lib.Find_Max_Min_value(temperatures.data(), 4, static_cast<std::int32_t>(temperatures.size()),
                         &maximum, &minimum);
  std::printf("Find_Max_Min_value(%zu floats)  -> max %g, min %g\n", temperatures.size(),
              maximum, minimum);
  lib.GetStringItem(stream, "WIND_GUSTS=", value);
  std::vector<std::int8_t> gusts;
  for (char *p = value, *end = nullptr;; p = end) {
    const long g = std::strtol(p, &end, 10);
    if (end == p) break;
    // The cast keeps the low eight bits: values from -128 to 127 pass unchanged, while 130 would
    // become -126.
    gusts.push_back(static_cast<std::int8_t>(g));
  }
  // 1000 lies above the int8 range, so it cannot be mistaken for a gust in the output.
  double strongest = 0.0, calmest = 1000.0;
  lib.Find_Max_Min_value(gusts.data(), 1, static_cast<std::int32_t>(gusts.size()), &strongest,
                         &calmest);
  std::printf("Find_Max_Min_value(%zu int8, seeds 0 and 1000) -> max %g, min %g\n", gusts.size(),
              strongest, calmest);

  heading("Popups");
  lib.GetStringItem(stream, "SERIAL=", value);
  std::printf("VQL_StrValuePopup(\"brisalun demo\", \"Serial\", \"%s\") and\n", value);
  std::printf("VQL_ValuePopup(\"brisalun demo\", \"Highest temperature\", %g)\n", maximum);
  std::printf("(on Windows: message boxes; elsewhere: written to standard error)\n");
  // Pushes out the buffered text first, because the popups may wait for the user or write to
  // standard error, which would otherwise appear ahead of it.
  std::fflush(stdout);
  lib.VQL_StrValuePopup("brisalun demo", "Serial", value);
  lib.VQL_ValuePopup("brisalun demo", "Highest temperature", static_cast<float>(maximum));

  return 0;
}

}  // namespace brisalun_host
