// brisalun: command-line host of the brisalun_dll library.  It loads the
// library at run time, binds every export by its plain name and calls them.
//
// Exit status: 0 done; 1 nothing found (no line with the key, no occurrence
// of the pattern, a file that cannot be measured); 2 bad input; 3 the
// library cannot be loaded or lacks an export.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "check_command.h"
#include "demo.h"
#include "host_streams.h"
#include "library_loader.h"

namespace {

using brisalun_host::library_exports;
using brisalun_host::position_of;

// The run_ functions return 1 themselves; bad input travels as an exception that main turns into
// 2, as it does errors found while parsing; 3 is returned before a subcommand runs. What run_check
// and run_demo return is passed on unchanged.
constexpr int kExitNotFound = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitNoLibrary = 3;

// Bad input found after parsing: reported as one line, exit status 2.
struct bad_input {
  // Text without the program's name or a line end: main's handler prints "brisalun: " before it
  // and a newline after it.
  std::string message;
};

// ---- numbers ----------------------------------------------------------------

double parse_double(const std::string &text, const char *what) {
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would make a good number look bad.
  errno = 0;
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be used up: "12.5x" stops at the x, so end falls short of the end of the
  // text and it is refused. Empty text needs its own test, since there end equals both the start
  // and the end. ERANGE refuses a number too large for a double, such as 1e999. "inf" and "nan"
  // are accepted by strtod and pass, so callers that narrow the result must allow for them.
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE)
    throw bad_input{std::string(what) + " is not a number: '" + text + "'"};
  return value;
}

// Both limits are inclusive, and callers rely on them to make their narrowing casts lossless.
// `what` names the argument in the message, which also quotes the text as given.
long long parse_integer(const std::string &text, long long lowest, long long highest,
                        const char *what) {
  long long value = 0;
  const char *first = text.c_str();
  const char *last = first + text.size();
  // from_chars does not accept a leading plus sign, so it is stepped over here to let "+5" read as
  // 5. A lone "+" leaves nothing to convert and is refused below.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // from_chars reports overflow of long long through error and stops at the first character it
  // cannot use, so "12x" fails on end != last. Only then do the caller's limits count: 128 for an
  // int8 converts well but is above 127.
  if (text.empty() || error != std::errc() || end != last || value < lowest || value > highest)
    throw bad_input{std::string(what) + " must be a whole number from " + std::to_string(lowest) +
                    " to " + std::to_string(highest) + ": '" + text + "'"};
  return value;
}

// Negative offsets are refused here, before a seek is tried.
std::int64_t parse_offset(const std::string &text) {
  return parse_integer(text, 0, std::numeric_limits<std::int64_t>::max(), "offset");
}

// Shortest text that reads back as the same double.
std::string shortest(double value) {
  // The shortest form of a double needs far fewer than 64 characters, so the result's error code
  // is not examined. to_chars writes no terminating NUL, hence the string is built from the range
  // up to result.ptr.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// ---- streams ----------------------------------------------------------------

using brisalun_host::stream;

stream open_for_reading(const std::string &path) {
  // Cleared so that the message gives a reason only if this open set one; otherwise an older,
  // unrelated errno could be reported as the cause.
  errno = 0;
  stream s = brisalun_host::open_stream(path.c_str());
  if (!s) {
    const std::string reason = errno != 0 ? std::string(": ") + std::strerror(errno) : "";
    throw bad_input{"cannot open '" + path + "'" + reason};
  }
  return s;
}

// Turns a failed seek into bad_input, so that a search does not start from a position other than
// the one asked for.
void move_to(std::FILE *f, std::int64_t where) {
  if (!brisalun_host::move_to(f, where))
    throw bad_input{"cannot move to offset " + std::to_string(where)};
}

void print_line(const char *text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
}

// ---- subcommands --------------------------------------------------------------

// Opens `file` for a search: from the beginning (start mode 0), or from the
// offset given with --from (start mode 1).
stream open_at(const std::string &file, const std::optional<std::string> &from,
               std::int32_t &start_mode) {
  // The file is opened before the offset is parsed, so when both are wrong it is the file that
  // gets reported.
  stream s = open_for_reading(file);
  start_mode = 0;
  // Giving --from 0 is not the same as leaving it out: it seeks to 0 and passes start mode 1,
  // while no --from leaves the stream where it was opened and passes mode 0.
  if (from) {
    move_to(s.get(), parse_offset(*from));
    start_mode = 1;
  }
  return s;
}

// The first search uses the mode that open_at chose. Without --all the loop body runs once; with
// it, the loop ends at the first search that finds nothing. The status depends on whether anything
// was printed, so the failed search that ends an --all run does not count as an error.
int run_get(const library_exports &lib, const std::string &file, const std::string &key,
            const std::optional<std::string> &from, bool all) {
  std::int32_t mode = 0;
  stream s = open_at(file, from, mode);
  int found = 0;
  char value[256];
  do {
    if (!brisalun_host::next_keyed_value(lib, s.get(), key.c_str(), value, mode)) break;
    print_line(value);
    ++found;
    // From the second search on, the stream's current position is the start. With mode 0 kept,
    // each round would begin at the top of the file again and --all would print the first match
    // without end.
    mode = 1;
  } while (all);
  return found > 0 ? 0 : kExitNotFound;
}

// The library reports a match by returning 1 and leaving the stream just after it, so the result
// to print is the stream's position. In a file holding "abxab", the pattern "ab" with --all gives
// 2 and then 5.
int run_seek(const library_exports &lib, const std::string &file, const std::string &pattern,
             const std::optional<std::string> &from, bool all) {
  std::int32_t mode = 0;
  stream s = open_at(file, from, mode);
  int found = 0;
  while (lib.Move_File_Pointer_next_string(s.get(), pattern.c_str(), mode) == 1) {
    std::printf("%lld\n", static_cast<long long>(position_of(s.get())));
    ++found;
    mode = 1;
    // Leaves before the loop condition is evaluated again, which would otherwise run one more
    // search.
    if (!all) break;
  }
  return found > 0 ? 0 : kExitNotFound;
}

// Takes text by value because the exports edit the characters in place; the caller's string stays
// as it was. Any word other than "all", "left" and "right", such as main's default "both", trims
// both ends.
int run_trim(const library_exports &lib, std::string text, const std::string &which) {
  if (which == "all") lib.VQL_All_Trim(text.data());
  else if (which == "left") lib.VQL_LTrim(text.data());
  else if (which == "right") lib.VQL_RTrim(text.data());
  else lib.VQL_Trim(text.data());
  // The library shortens the text by moving its NUL, which the string object does not notice:
  // size() still gives the old length. Printing through c_str() stops at the new end.
  print_line(text.c_str());
  return 0;
}

int run_filename(const library_exports &lib, const std::string &path) {
  char name[260];
  lib.Extract_Filename_only(path.c_str(), name);
  print_line(name);
  return 0;
}

int run_ext(const library_exports &lib, const std::string &path) {
  char extension[79];
  lib.ZT_Get_FileExtension(path.c_str(), extension);
  print_line(extension);
  return 0;
}

int run_chext(const library_exports &lib, const std::string &path, const std::string &extension) {
  // Sized for the longest result, a path with no extension to replace: "log" with ".bak" needs 3 +
  // 4 + 1 = 8 bytes, the last for the NUL. The export works in place, so the room must be there
  // before the call.
  std::vector<char> changed(path.size() + extension.size() + 1);
  // The extra byte copies the path's NUL, without which the library could not tell where the path
  // ends.
  std::memcpy(changed.data(), path.c_str(), path.size() + 1);
  lib.ZT_change_extension(changed.data(), extension.c_str());
  print_line(changed.data());
  return 0;
}

int run_size(const library_exports &lib, const std::string &file) {
  std::int32_t size = 0;
  // Zero means success here. Failure is reported on the spot with status 1 instead of being thrown
  // as bad_input, which would end in status 2.
  if (lib.ZT_GetFileSize(file.c_str(), &size) != 0) {
    std::fprintf(stderr,
                 "brisalun: cannot measure '%s': it cannot be opened, is not a regular file "
                 "or is 2 GiB or larger\n",
                 file.c_str());
    return kExitNotFound;
  }
  std::printf("%ld\n", static_cast<long>(size));
  return 0;
}

int run_hms(const library_exports &lib, const std::string &hours) {
  std::int32_t h = 0, m = 0, s = 0;
  // HOURS is parsed while the arguments are evaluated, so a bad number throws before the library
  // is called.
  lib.Extract_HMS_from_Htime(parse_double(hours, "HOURS"), &h, &m, &s);
  std::printf("%ld %ld %ld\n", static_cast<long>(h), static_cast<long>(m), static_cast<long>(s));
  return 0;
}

// Callers name Element explicitly. That lets a lambda without captures convert to the function
// pointer; the compiler could not deduce Element from the lambda itself. The first text that fails
// to parse throws, and no partial array is returned.
template <typename Element>
std::vector<Element> parse_elements(const std::vector<std::string> &texts,
                                    Element (*parse)(const std::string &)) {
  std::vector<Element> elements;
  for (const auto &t : texts) elements.push_back(parse(t));
  return elements;
}

// The export takes an untyped array plus a type code, so the texts are first parsed into a typed
// vector and then copied as raw bytes. Maximum and minimum go in as seeds and come out as results,
// in double whatever the element type.
int run_maxmin(const library_exports &lib, const std::string &type,
               std::optional<std::string> max_seed, std::optional<std::string> min_seed,
               const std::vector<std::string> &values) {
  // Must come before store, which reads elements[0].
  if (values.empty()) throw bad_input{"maxmin needs at least one VALUE"};
  std::vector<unsigned char> bytes;
  std::int32_t code = 0;
  double first = 0.0;
  // Copies the typed elements into bytes, since the vector passed in is a temporary that is gone
  // before the library is called. Three int32 values give 3 * 4 = 12 bytes. The code must match
  // the element type, as it is all that tells the library how to read the bytes.
  auto store = [&](const auto &elements, std::int32_t element_code) {
    bytes.resize(elements.size() * sizeof(elements[0]));
    std::memcpy(bytes.data(), elements.data(), bytes.size());
    code = element_code;
    // Taken after conversion to the element type, so the default seed is the value the array
    // really holds: for float, 0.1 becomes 0.10000000149011612 and not the double 0.1.
    first = static_cast<double>(elements[0]);
  };
  if (type == "int8") {
    store(parse_elements<std::int8_t>(values, [](const std::string &t) {
            return static_cast<std::int8_t>(parse_integer(t, -128, 127, "int8 VALUE"));
          }), 1);
  } else if (type == "int32") {
    store(parse_elements<std::int32_t>(values, [](const std::string &t) {
            return static_cast<std::int32_t>(
                parse_integer(t, INT32_MIN, INT32_MAX, "int32 VALUE"));
          }), 2);
  } else if (type == "float") {
    store(parse_elements<float>(values, [](const std::string &t) {
            const double d = parse_double(t, "float VALUE");
            // Converting a finite double beyond the float range is undefined in C++, so 1e39 is
            // refused before the cast. Infinities and NaN have float counterparts and go through.
            if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
              throw bad_input{"float VALUE is out of range: '" + t + "'"};
            return static_cast<float>(d);
          }), 4);
  } else {
    // main's --type check admits four names only, so what is left here is "double".
    store(parse_elements<double>(values, [](const std::string &t) {
            return parse_double(t, "double VALUE");
          }), 5);
  }
  // A seed takes part in the result as if it were one more element: with --max 10 and the values 1
  // 2 3, the running maximum starts at 10. Seeds are parsed as doubles and not held to the range
  // of the element type.
  double maximum = max_seed ? parse_double(*max_seed, "--max") : first;
  double minimum = min_seed ? parse_double(*min_seed, "--min") : first;
  lib.Find_Max_Min_value(bytes.data(), code, static_cast<std::int32_t>(values.size()), &maximum,
                         &minimum);
  std::printf("max %s\nmin %s\n", shortest(maximum).c_str(), shortest(minimum).c_str());
  return 0;
}

int run_popup(const library_exports &lib, const std::string &title, const std::string &label,
              const std::string &value, bool number) {
  // The numeric popup takes a float, so VALUE must parse and fit, by the same test as maxmin's
  // float elements. Without --number it is passed on as text, unexamined.
  if (number) {
    const double d = parse_double(value, "VALUE");
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
      throw bad_input{"VALUE is out of the float range: '" + value + "'"};
    lib.VQL_ValuePopup(title.c_str(), label.c_str(), static_cast<float>(d));
  } else {
    lib.VQL_StrValuePopup(title.c_str(), label.c_str(), value.c_str());
  }
  return 0;
}

}  // namespace

// Declares all options first, then parses, loads the library and dispatches to the subcommand that
// was given. Values that CLI11 keeps as text, such as offsets and numbers, are converted only
// after the library has loaded, so with no library a bad offset gives status 3, not 2.
int main(int argc, char **argv) {
  CLI::App app{"brisalun: call the brisalun_dll library from the command line.\n"
               "The library is loaded at run time and every export is bound by its plain name."};
  app.set_version_flag("--version", std::string("brisalun ") + BRISALUN_VERSION);
  app.footer(
      "Exit status: 0 done; 1 nothing found (missing key, no occurrence, a file that cannot be\n"
      "measured); 2 bad input; 3 the library cannot be loaded or lacks an export.");
  // Exactly one subcommand: the variables shared below and the chain of parsed() tests at the end
  // depend on it.
  app.require_subcommand(1);
  // Lets an option of the main program stand after the subcommand, as in "get --library PATH FILE
  // KEY". Subcommands copy this setting from their parent when they are created, so it has to be
  // made before the first add_subcommand; the same goes for the Windows-style setting below.
  app.fallthrough();
  // Arguments such as /data/run.log are paths, not options, on every system
  // (CLI11 would read /name as an option on Windows).
  app.allow_windows_style_options(false);
  std::string library_file;
  app.add_option("--library", library_file, "Load the library from this file")
      ->type_name("PATH");

  // Several subcommands bind the same variable, for example file in get, seek and size. They
  // cannot disturb each other because only one subcommand is parsed in a run.
  std::string file, key, pattern, text, path, extension, hours, type = "double", title, label,
                                                                  value, examples;
  // Optional, so that an option left out can be told from one given with a default-looking value.
  // They are held as text and go through parse_integer or parse_double later, which gives their
  // errors the same wording as other bad input.
  std::optional<std::string> from, max_seed, min_seed;
  bool all = false, number = false;
  std::vector<std::string> values;

  auto *get = app.add_subcommand("get", "Print the value of the first line that begins with KEY");
  get->add_option("FILE", file, "Keyed text file")->required();
  get->add_option("KEY", key, "Key, with the separator the file puts after it (NAME=)")->required();
  get->add_flag("--all", all, "Print the value of every line with KEY, in file order");
  get->add_option("--from", from, "Search from this byte offset instead of the beginning")
      ->type_name("OFFSET");
  get->footer("A UTF-8 byte order mark (EF BB BF) that begins FILE is not part of its first line:\n"
              "a search from offset 0 matches KEY after it.  UTF-16 files are not keyed text files.");

  auto *seek = app.add_subcommand("seek", "Print the offset just after the next occurrence of PATTERN");
  seek->add_option("FILE", file, "File to search")->required();
  seek->add_option("PATTERN", pattern, "Pattern of 1 to 256 bytes; line ends match too")->required();
  seek->add_flag("--all", all, "Print the offset after every occurrence (not overlapping)");
  seek->add_option("--from", from, "Search from this byte offset")->type_name("OFFSET");

  auto *trim = app.add_subcommand("trim", "Remove spaces from TEXT (both ends by default)");
  trim->add_option("TEXT", text, "Text to trim")->required();
  std::string which = "both";
  // The callbacks run during parsing and store the word that run_trim compares; with no flag,
  // which stays "both".
  auto *trim_all = trim->add_flag_callback("--all", [&] { which = "all"; }, "Remove every space");
  auto *trim_left = trim->add_flag_callback("--left", [&] { which = "left"; }, "Remove leading spaces");
  auto *trim_right = trim->add_flag_callback("--right", [&] { which = "right"; }, "Remove trailing spaces");
  // An exclusion works in both directions in CLI11, so these two statements cover the three
  // possible pairs.
  trim_all->excludes(trim_left)->excludes(trim_right);
  trim_left->excludes(trim_right);

  auto *count = app.add_subcommand("count", "Print the number of blank-separated items in TEXT");
  count->add_option("TEXT", text, "Text to examine")->required();

  auto *filename = app.add_subcommand("filename", "Print the file name of a backslash-separated PATH");
  filename->add_option("PATH", path, "Path")->required();
  auto *ext = app.add_subcommand("ext", "Print the extension of PATH's last component");
  ext->add_option("PATH", path, "Path")->required();
  auto *chext = app.add_subcommand("chext", "Print PATH with its extension replaced by EXT");
  chext->add_option("PATH", path, "Path")->required();
  chext->add_option("EXT", extension, "New extension, with its dot (.bak)")->required();

  auto *size = app.add_subcommand("size", "Print the size of FILE in bytes");
  size->add_option("FILE", file, "A regular file")->required();

  auto *hms = app.add_subcommand("hms", "Print HOURS as whole hours, minutes and seconds");
  hms->add_option("HOURS", hours, "Time in hours, such as 12.345")->required();

  auto *maxmin = app.add_subcommand("maxmin", "Print the maximum and minimum of VALUEs");
  // default_str only sets the text shown in the help; the default itself is the initial value of
  // type, and the two must be kept in step.
  maxmin->add_option("--type", type, "Element type of the array")
      ->check(CLI::IsMember({"int8", "int32", "float", "double"}))
      ->default_str("double");
  maxmin->add_option("--max", max_seed, "Seed of the running maximum (default: first VALUE)")
      ->type_name("SEED");
  maxmin->add_option("--min", min_seed, "Seed of the running minimum (default: first VALUE)")
      ->type_name("SEED");
  maxmin->add_option("VALUE", values, "Elements of the array")->required();

  auto *popup = app.add_subcommand("popup", "Show LABEL and VALUE in a popup titled TITLE");
  popup->add_option("TITLE", title, "Popup title")->required();
  popup->add_option("LABEL", label, "First line")->required();
  popup->add_option("VALUE", value, "Second line")->required();
  popup->add_flag("--number", number, "Show VALUE as a number (the numeric popup)");

  brisalun_host::check_options check_options;
  std::optional<std::string> check_seed, check_case;
  // Starts from the structure's own default and is copied back before the check runs. The "10"
  // given to default_str below is help text and does not set this value.
  double check_seconds = check_options.seconds;
  auto *check = app.add_subcommand(
      "check", "Check the library on this machine: installation, known answers, random stream "
               "operations; compare it with another");
  check->add_option("--seconds", check_seconds, "Seconds of random stream operations (0: none)")
      ->check(CLI::Range(0.0, 86400.0))
      ->default_str("10");
  check->add_option("--seed", check_seed, "Seed of the random cases (default: from the clock)")
      ->type_name("S");
  check->add_option("--case", check_case, "Run only case N of --seed, and show its steps")
      ->type_name("N");
  check->add_option("--report", check_options.report, "Write the record as JSON to FILE")
      ->type_name("FILE");
  check->add_option("--summary", check_options.summary,
                    "Write the record for a person to sign to FILE (HTML where FILE ends in .html)")
      ->type_name("FILE");
  check->add_option("--operator", check_options.operator_name, "Name who ran the check in the record")
      ->type_name("NAME");
  check->add_option("--sums", check_options.sums,
                    "Verify the library and brisalun against the release's list of hashes (its SHA256SUMS)")
      ->type_name("SHA256SUMS");
  check->add_flag("--require-hash", check_options.require_hash,
                  "Fail where the library or brisalun cannot be verified against a release's list");
  // The option is kept in a variable so that --compare-runtime can name it in needs(), which makes
  // that option without --compare a parse error. files serves --file-call in the same way.
  auto *compare = check->add_option("--compare", check_options.compare,
                                    "Run the same inputs on OTHER_LIBRARY and list every difference")
                      ->type_name("OTHER_LIBRARY");
  check->add_option("--compare-runtime", check_options.compare_runtime,
                    "Open the other library's streams with this runtime (default: the checked one's)")
      ->check(CLI::IsMember({"msvcrt", "ucrt", "engine"}))
      ->needs(compare)
      ->type_name("R");
  auto *files = check->add_option("--files", check_options.files,
                                  "Run the stream exports on these files of the site's own (only read)")
                   ->type_name("FILE...");
  check->add_option("--file-call", check_options.file_call,
                    "Only this call on the --files (a difference's replay line gives it)")
      ->needs(files)
      ->type_name("CALL");
  check->add_flag("--popups", check_options.popups, "Show the two popups too (close them to go on)");
  check->footer(
      "Exit status: 0 every check passed, and every difference from --compare's library is a\n"
      "departure on purpose (each listed); 1 a check failed, or another difference was found;\n"
      "2 bad arguments, or a file the check needs cannot be read or written (found before the\n"
      "run); 3 a library cannot be loaded or lacks an export.");

  auto *demo = app.add_subcommand("demo", "A guided tour of every export on the shipped examples");
  demo->add_option("--examples", examples, "Directory of the example files")->type_name("DIR");

  // Help and version requests arrive as exceptions derived from ParseError, so their handlers must
  // come first; otherwise asking for help would be reported as bad input. app.exit prints the
  // requested text and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::string message = e.what();
    // Line ends become spaces to keep the error on one line. The status is returned directly,
    // because app.exit would give CLI11's own error codes instead of 2.
    for (char &c : message)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "brisalun: %s (see brisalun --help)\n", message.c_str());
    return kExitBadInput;
  }

  brisalun_host::loaded_library library;
  std::string error;
  // A file named with --library is the sole candidate: if it does not load, the default places are
  // not tried.
  const auto candidates = library_file.empty() ? brisalun_host::default_library_candidates()
                                               : std::vector<std::string>{library_file};
  if (!brisalun_host::load_library(candidates, library, error)) {
    std::fprintf(stderr, "brisalun: %s\n", error.c_str());
    return kExitNoLibrary;
  }
  // A reference into library, which stays alive until main returns.
  const library_exports &lib = library.exports;

  // A new subcommand needs its own line in this chain; without one it would fall through to the
  // final return and end with status 2 and no message.
  try {
    if (get->parsed()) return run_get(lib, file, key, from, all);
    if (seek->parsed()) return run_seek(lib, file, pattern, from, all);
    if (trim->parsed()) return run_trim(lib, text, which);
    if (count->parsed()) {
      std::printf("%ld\n", static_cast<long>(lib.Count_item_in_string(text.c_str())));
      return 0;
    }
    if (filename->parsed()) return run_filename(lib, path);
    if (ext->parsed()) return run_ext(lib, path);
    if (chext->parsed()) return run_chext(lib, path, extension);
    if (size->parsed()) return run_size(lib, file);
    if (hms->parsed()) return run_hms(lib, hours);
    if (maxmin->parsed()) return run_maxmin(lib, type, max_seed, min_seed, values);
    if (popup->parsed()) return run_popup(lib, title, label, value, number);
    if (demo->parsed()) return brisalun_host::run_demo(lib, examples);
    if (check->parsed()) {
      // The run's settings are completed only here; --seed and --case may still throw bad_input,
      // before any check has started. With no --seed, the structure's own value is left alone.
      check_options.seconds = check_seconds;
      if (check_seed)
        check_options.seed = parse_integer(*check_seed, INT64_MIN, INT64_MAX, "--seed");
      if (check_case) {
        // A case number has meaning only within the sequence of one seed. Case 0 is valid, so the
        // test is on whether the option was given, not on its value.
        if (!check_seed) throw bad_input{"--case needs the --seed of the run it comes from"};
        check_options.case_index = parse_integer(*check_case, 0, INT64_MAX, "--case");
      }
      return brisalun_host::run_check(library, check_options);
    }
  } catch (const bad_input &e) {
    std::fprintf(stderr, "brisalun: %s\n", e.message.c_str());
    return kExitBadInput;
  }
  return kExitBadInput;
}
