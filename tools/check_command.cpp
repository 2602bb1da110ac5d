/*
 * Checks a loaded library on the machine at hand and turns the findings into printed text, an
 * optional JSON report and an exit status. run_check drives the steps in order: it loads the
 * library to compare with, examines the installation, runs known answers and random cases, and
 * ends with the site's files. The steps add entries to one shared record, where a single failed
 * entry makes the exit status 1. The installation step also yields the runtime whose streams the
 * library reads; without it the later steps are skipped, as they all need streams.
 */
#include "check_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "differential.h"
#include "installation.h"
#include "known_answers.h"
#include "sha256.h"
#include "stack_frames.h"
#include "stream_runtime.h"

namespace brisalun_host {

namespace {

namespace check = brisalun_check;

constexpr int kExitDifference = 1;
// Also the status when the report cannot be written or the other library's runtime cannot be
// opened.
constexpr int kExitBadInput = 2;
// Concerns the --compare library only: run_check receives the checked one already loaded.
constexpr int kExitNoLibrary = 3;

// ---- The record ---------------------------------------------------------------

const char *const kPassed = "passed";
// Entries are tested against these texts by content, since entry::result is a std::string.
const char *const kFailed = "failed";
// Neither a pass nor a failure: record::failed looks for kFailed alone, so an entry with this
// result leaves the exit status at 0.
const char *const kNotChecked = "not checked";

// One finding. Several checks add it as passed with an empty summary, turn the result to failed
// when something is wrong, and write the summary once they are done.
struct entry {
  std::string section;  // installation, operation, comparison
  std::string name;
  std::string result;   // passed, failed, not checked
  std::string summary;  // one line
  // Not limited to failures: a single replayed case lists its steps here even when it passes. A
  // text may hold line feeds, which print_record indents.
  std::vector<std::string> details;  // each failure or difference, a few lines each
};

// Fields of one part of the record, in order.
using fields = std::vector<std::pair<std::string, std::string>>;

// Filled by reference through the whole run. The printed text and the JSON report both draw on the
// same entries, so they agree on the results.
struct record {
  check::library_file checked;
  check::library_file other_file;  // with --compare
  fields machine;
  fields library;
  fields runtime;
  // Stays empty without a comparison; json_record and run_check test for that to leave out the
  // second library's part.
  fields other;  // with --compare
  std::vector<entry> entries;
  std::string seed;

  // The reference points into the vector and holds only until the next add, which may move the
  // entries. Callers finish with one entry before they add another.
  entry &add(const std::string &section, const std::string &name, const std::string &result,
             const std::string &summary) {
    entries.push_back({section, name, result, summary, {}});
    return entries.back();
  }
  bool failed() const {
    return std::any_of(entries.begin(), entries.end(),
                       [](const entry &e) { return e.result == kFailed; });
  }
};

std::string json_string(const std::string &text) {
  std::string out = "\"";
  // Unsigned matters: as a signed char, byte 0xE9 would be -23, and the format would print it as
  // eight hex digits instead of four.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      (out += '\\') += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      // An escape takes six characters and a terminator, so seven of the eight bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The indent is that of the line with the opening brace; members go two spaces deeper. An empty
// list gives "{}" on one line.
std::string json_fields(const fields &f, const std::string &indent) {
  std::string out = "{";
  for (std::size_t i = 0; i < f.size(); ++i)
    out += (i == 0 ? "\n" : ",\n") + indent + "  " + json_string(f[i].first) + ": " +
           json_string(f[i].second);
  return out + (f.empty() ? "}" : "\n" + indent + "}");
}

// Builds the report in a fixed key order. Both "result" and "exit_status" come from the status
// passed in, so they cannot disagree: 0 gives passed, other values give failed.
std::string json_record(const record &r, int status, double seconds) {
  std::string out = "{\n";
  out += "  \"tool\": " + json_string(std::string("brisalun check ") + BRISALUN_VERSION) + ",\n";
  out += "  \"machine\": " + json_fields(r.machine, "  ") + ",\n";
  out += "  \"library\": " + json_fields(r.library, "  ") + ",\n";
  out += "  \"runtime\": " + json_fields(r.runtime, "  ") + ",\n";
  if (!r.other.empty()) out += "  \"compared_with\": " + json_fields(r.other, "  ") + ",\n";
  // The seed goes in unquoted as a number, so r.seed must hold decimal digits only (with a minus
  // sign if negative); an empty one becomes null.
  out += "  \"seed\": " + (r.seed.empty() ? std::string("null") : r.seed) + ",\n";
  out += "  \"checks\": [";
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const entry &e = r.entries[i];
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"section\": " + json_string(e.section) +
           ", \"name\": " + json_string(e.name) + ", \"result\": " + json_string(e.result) +
           ",\n     \"summary\": " + json_string(e.summary) + ",\n     \"details\": [";
    for (std::size_t j = 0; j < e.details.size(); ++j)
      out += (j == 0 ? "" : ", ") + json_string(e.details[j]);
    out += "]}";
  }
  out += "\n  ],\n";
  char taken[32];
  std::snprintf(taken, sizeof taken, "%.1f", seconds);
  out += "  \"seconds\": " + std::string(taken) + ",\n";
  out += "  \"result\": " + json_string(status == 0 ? kPassed : kFailed) + ",\n";
  out += "  \"exit_status\": " + std::to_string(status) + "\n}\n";
  return out;
}

// A heading is printed whenever the section differs from that of the entry before. Entries of one
// section must therefore be added one after another, or its heading would appear twice.
void print_record(const record &r) {
  std::string section;
  for (const entry &e : r.entries) {
    if (e.section != section) {
      section = e.section;
      // The arithmetic raises an ASCII lowercase letter, so "operation" becomes "Operation".
      // Section names have to begin with a letter from a to z.
      std::printf("\n%c%s\n", section[0] - 'a' + 'A', section.c_str() + 1);
    }
    // Eleven columns fit the longest result, "not checked", so the names line up.
    std::printf("  %-11s %s: %s\n", e.result.c_str(), e.name.c_str(), e.summary.c_str());
    for (const std::string &d : e.details) {
      std::string indented = "      " + d;
      // Six spaces go in after each line feed, and the search resumes seven characters on, past
      // the feed and the spaces. With a feed at 10, the spaces fill 11 to 16 and the search goes
      // on at 17.
      for (std::size_t at = indented.find('\n'); at != std::string::npos;
           at = indented.find('\n', at + 7))
        indented.insert(at + 1, "      ");
      std::printf("%s\n", indented.c_str());
    }
  }
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#if defined(_WIN32)
  // The Windows function takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  // The Z claims UTC, which holds because parts comes from the gmtime functions and not from local
  // time. The text has 20 characters, so it fits.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// ---- Installation -----------------------------------------------------------------

// The library's file, its hash against the release's list, its flavour,
// and its stack frames; returns the runtime whose streams it reads.
std::unique_ptr<check::stream_runtime> check_installation(const loaded_library &library, record &r,
                                                          bool popups) {
  const check::library_file file = check::describe_library(library.exports);
  // Stored before anything can fail, because run_check prints these facts even when no runtime
  // could be opened.
  r.checked = file;
  r.library = {{"loaded_as", library.file},
               {"path", file.path},
               {"size", std::to_string(file.size)},
               {"sha256", file.sha256},
               {"version", file.version},
               {"bits", std::to_string(file.bits)},
               {"flavour", file.flavour},
               {"flavour_from", file.flavour_source}};
  if (!file.package.empty()) r.library.emplace_back("debian_package", file.package);

  const check::release_hash hash = check::check_release_hash(file);
  using verdict = check::release_hash::verdict;
  // A list that names another hash, or does not name the library's place, fails the entry. With no
  // list at all there is nothing to compare with, so the entry counts as not checked.
  switch (hash.outcome) {
    case verdict::verified:
      r.add("installation", "release hash", kPassed,
            "the SHA-256 of the library is the one " + hash.list + " lists for " + hash.entry);
      break;
    case verdict::differs: {
      entry &e = r.add("installation", "release hash", kFailed,
                       "the library is not the file the release installed");
      e.details.push_back(hash.list + " lists " + hash.listed + " for " + hash.entry +
                          "; the loaded file's SHA-256 is " + file.sha256);
      break;
    }
    case verdict::not_listed:
      r.add("installation", "release hash", kFailed,
            hash.list + " lists no file at the library's place (" + file.path + ")");
      break;
    case verdict::no_list:
      r.add("installation", "release hash", kNotChecked,
            "no list of the release's hashes beside the library (looked for " + hash.searched +
                "): a build tree, or a copy not installed from a release archive or package");
      break;
  }
  r.add("installation", "exports", kPassed,
        "all 16 exports under their plain names (GetStringItem ... VQL_StrValuePopup)");

  // The streams the library reads.
  std::unique_ptr<check::stream_runtime> runtime;
  std::string error;
  // A FILE belongs to the C runtime that opened it, so the streams handed to the library must come
  // from the runtime it reads. When that is this program's own, its functions serve directly;
  // otherwise the one named by the flavour is loaded.
  if (file.flavour == check::own_runtime_name()) {
    runtime = std::make_unique<check::stream_runtime>(check::own_runtime());
  } else {
    runtime = check::load_runtime(file.flavour, error);
  }
  // The null return tells run_check to skip all that needs streams. The failed entry added here
  // already makes the exit status 1.
  if (runtime == nullptr) {
    r.add("installation", "runtime", kFailed,
          "cannot open the streams of " + file.flavour + ", which the library reads: " + error);
    return nullptr;
  }
  const check::runtime_module module = check::describe_runtime(runtime->name, runtime->module);
  r.runtime = {{"name", module.name}, {"path", module.path}, {"version", module.version}};
  // A module without a path fails this entry, yet the runtime is still returned and the later
  // checks go on with it.
  r.add("installation", "runtime", module.path.empty() ? kFailed : kPassed,
        "the library reads the streams of " + module.name + ": " +
            (module.path.empty() ? "not loaded in this process" : module.path) +
            (module.version.empty() ? "" : ", version " + module.version));

  const std::vector<check::frame_result> frames =
      check::check_stack_frames(library.exports, *runtime, popups);
  // An empty list means that the convention does not apply to this build, not that calls went
  // wrong.
  if (frames.empty()) {
    r.add("installation", "stack frames", kNotChecked,
          "stdcall frames exist on 32-bit x86 only; this is a " + std::to_string(file.bits) +
              "-bit build");
  } else {
    entry &e = r.add("installation", "stack frames", kPassed, "");
    for (const check::frame_result &f : frames) {
      // Under stdcall the called function removes its own arguments, so a wrong byte count leaves
      // the caller's stack pointer off. A wrong result fails the export too, even when the count
      // is right.
      if (f.removed_bytes != f.expected_bytes || !f.result_right) {
        e.result = kFailed;
        e.details.push_back(f.function + " removed " + std::to_string(f.removed_bytes) +
                            " argument bytes (its contract: " + std::to_string(f.expected_bytes) +
                            ")" + (f.result_right ? "" : ", and gave " + f.detail));
      }
    }
    // Written last, because the wording depends on whether the loop turned the entry to failed.
    e.summary = std::to_string(frames.size()) + " exports called through hand-built stdcall frames" +
                (popups ? "" : " (the popups only with --popups)") +
                (e.result == kPassed ? ": each removed exactly its argument bytes" : "");
  }
  return runtime;
}

// ---- Operation ------------------------------------------------------------------

void check_known_answers(const library_exports &lib, const check::stream_runtime &runtime,
                         bool popups, record &r) {
  // The table depends on the runtime: whether its text mode translates is passed in when the rows
  // are asked for.
  const auto rows = check::known_answers(runtime.text_mode_translates, popups);
  entry &e = r.add("operation", "known answers", kPassed, "");
  std::set<std::string> functions;
  for (const check::known_answer &row : rows) {
    functions.insert(row.function);
    const check::facts got = row.run(lib, runtime);
    if (got == row.expected) continue;
    e.result = kFailed;
    e.details.push_back(row.function + ": " + row.name + "\ninputs:   " + row.inputs +
                        "\nexpected: " + check::describe(row.expected) +
                        "\ngot:      " + check::describe(got));
  }
  // A failed row adds exactly one detail, so rows minus details is the number that hold: 40 rows
  // with 2 details read "38 of 40 rows hold".
  e.summary = std::to_string(rows.size() - e.details.size()) + " of " + std::to_string(rows.size()) +
              " rows hold, for " + std::to_string(functions.size()) + " exports" +
              (runtime.text_mode_translates ? ", streams in binary and text mode" : "") +
              (popups ? "" : " (the popups only with --popups)");
}

// Completes an entry from a finished run. The summary is written in either case; a failure also
// sets the result and adds the failing case with the command that replays it.
void random_summary(entry &e, const check::random_run &run, std::int64_t seed, std::int64_t first) {
  const check::counts &t = run.tally;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", run.seconds);
  // next_index is one past the last case, so a first case of 0 and a next_index of 500 read "cases
  // 0 to 499".
  e.summary = std::to_string(t.cases) + " cases (" + std::to_string(t.text_mode_cases) +
              " in text mode), " + std::to_string(t.steps) + " steps, " +
              std::to_string(t.exports) + " export calls in " + seconds + " s; seed " +
              std::to_string(seed) + ", cases " + std::to_string(first) + " to " +
              std::to_string(run.next_index - 1);
  if (!run.failed) return;
  e.result = kFailed;
  e.details.push_back(check::failure_text(*run.failed) + "replay: brisalun check --seed " +
                      std::to_string(seed) + " --case " + std::to_string(run.failed->index));
}

// Runs random operations on two sides and records one entry. Model and library share the
// stream_side interface, so this serves both the check against the model and the comparison of two
// libraries.
void run_random(const std::string &section, const std::string &name, check::stream_side &a,
                check::stream_side &b, const check_options &options, std::int64_t seed,
                record &r) {
  entry &e = r.add(section, name, kPassed, "");
  if (options.case_index) {
    // One case, shown step by step.
    const check::test_case c = check::make_case(seed, *options.case_index,
                                                check::abilities_of(a.runtime(), b.runtime()));
    std::string steps = check::describe_setup(c) + ", file " + check::escaped(c.content, 120);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      steps += "\n" + std::to_string(i) + ": " + check::describe(c.steps[i]);
    // Added before the run, so the steps are listed whether or not the case passes; a failure puts
    // its own text after them.
    e.details.push_back("case " + std::to_string(*options.case_index) + " of seed " +
                        std::to_string(seed) + ": " + steps);
    const check::random_run run = check::run_random_cases(seed, *options.case_index, 1, 0, a, b);
    random_summary(e, run, seed, *options.case_index);
    return;
  }
  // Progress goes to standard error, which leaves standard output to the results.
  const auto progress = [&options, &name](const check::random_run &run) {
    std::fprintf(stderr, "brisalun check: %s: %lld cases, %.0f s of %.0f s\n", name.c_str(),
                 run.tally.cases, run.seconds, options.seconds);
  };
  // The count is the largest the type can hold, which leaves options.seconds as the practical
  // limit.
  const check::random_run run = check::run_random_cases(seed, 0, INT64_MAX, options.seconds, a, b,
                                                        progress);
  random_summary(e, run, seed, 0);
}

// ---- Comparison -----------------------------------------------------------------

std::string described(const check::known_answer &row, const check::facts &a, const check::facts &b) {
  return row.function + ": " + row.name + "\ninputs:        " + row.inputs +
         "\nthis library:  " + check::describe(a) + "\nthe other one: " + check::describe(b);
}

void compare_known_answers(const library_exports &a, const check::stream_runtime &ra,
                           const library_exports &b, const check::stream_runtime &rb, record &r) {
  // Abilities are taken from the pair, since a row has to run on both runtimes to be compared.
  // Popups are left out here whatever the options say.
  const check::case_abilities abilities = check::abilities_of(ra, rb);
  const auto rows = check::known_answers(abilities.text_mode && abilities.text_mode_translates, false);
  entry &e = r.add("comparison", "known answers on both libraries", kPassed, "");
  std::size_t compared = 0;
  for (const check::known_answer &row : rows) {
    if (!row.compared) continue;
    ++compared;
    // Only agreement counts here; the expected answer plays no part. check_known_answers has
    // already measured this library against it.
    const check::facts got_a = row.run(a, ra), got_b = row.run(b, rb);
    if (got_a == got_b) continue;
    e.result = kFailed;
    e.details.push_back(described(row, got_a, got_b));
  }
  e.summary = std::to_string(compared) + " rows on both, " + std::to_string(e.details.size()) +
              " differences (rows where this library departs from older ones on purpose are left out)";
}

// What one stream export call left: its result, the whole destination,
// the stream's position and end-of-file indicator.
struct call_outcome {
  std::string result;
  std::string destination;
  std::int64_t position = 0;
  // The defaulted comparison covers all members, so a field added later takes part without further
  // code.
  bool operator==(const call_outcome &) const = default;
};

// A seek has no destination, so that part is left out when empty.
std::string shown(const call_outcome &o) {
  return "result " + o.result + (o.destination.empty() ? "" : ", destination " + o.destination) +
         ", position " + std::to_string(o.position);
}

enum class file_call { lookup, lookup_mode, seek };

// Makes one export call and reduces it to facts that can be compared between sides. The mode
// matters for lookup_mode and seek and is ignored for a plain lookup. The caller must have set the
// stream's position.
call_outcome call_on(check::stream_side &side, std::FILE *f, file_call kind, const std::string &text,
                     std::int32_t mode) {
  call_outcome o;
  if (kind == file_call::seek) {
    o.result = std::to_string(side.pattern_seek(f, text.c_str(), mode));
  } else {
    // The buffer is filled with 0x5A, the letter Z, so that the untouched tail can be told from
    // what was written. After "AB" and its terminator, n below comes to 3. A value ending in Z
    // keeps it, because the zero terminator follows. If nothing was written, n is 0.
    std::string value(256, '\x5A');
    char *got = kind == file_call::lookup ? side.lookup(f, text.c_str(), value.data())
                                          : side.lookup_mode(f, text.c_str(), value.data(), mode);
    // The two sides' buffers may lie at different addresses, so the pointer itself cannot be
    // compared; what is kept is whether it points to the destination.
    o.result = got == value.data() ? "the destination" : "another address";
    // The whole destination, up to the last byte written.
    std::size_t n = value.size();
    while (n > 0 && value[n - 1] == '\x5A') --n;
    o.destination = check::escaped(value.substr(0, n), 120);
  }
  o.position = side.runtime().tell(f);
  return o;
}

// The keys that begin the file's lines (each line's text up to and
// including its first '=', and its first word) and pieces of its lines,
// spread over the file, within what the file's size allows.
struct file_inputs {
  std::vector<std::string> keys;
  std::vector<std::string> pieces;
  std::size_t lines = 0;
};

// Cuts the content into lines, samples them at an even step and collects the inputs in sets, which
// drop duplicates. At most half of calls_allowed comes back as keys and half as pieces.
file_inputs inputs_of(const std::string &content, std::size_t calls_allowed) {
  file_inputs in;
  std::set<std::string> keys, pieces;
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // start, length without the line feed
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = content.find('\n', at);
    // A last line without a line feed ends with the content, and a final line feed starts no extra
    // line: "a\nb" and "a\nb\n" both give 2 lines.
    if (end == std::string::npos) end = content.size();
    lines.emplace_back(at, end - at);
    at = end + 1;
  }
  in.lines = lines.size();
  // Step between sampled lines. With 100000 lines and 2000 calls allowed it is 100000 / 1000 =
  // 100; with 1500 lines it is 1 and each line is used. The outer maximum prevents a step of 0,
  // with which the loop below would not end.
  const std::size_t every = std::max<std::size_t>(1, lines.size() / std::max<std::size_t>(1, calls_allowed / 2));
  for (std::size_t i = 0; i < lines.size(); i += every) {
    const std::string line = content.substr(lines[i].first, std::min<std::size_t>(lines[i].second, 255));
    // The exports receive C strings, so text after a zero byte would not reach them. Without a
    // zero byte, find gives npos and the whole line stays.
    const std::string text = line.substr(0, line.find('\0'));
    const auto equals = text.find('=');
    if (equals != std::string::npos) keys.insert(text.substr(0, equals + 1));
    // From "STATION=42" the keys are "STATION=" and "STATION". A line that begins with a blank
    // gives an empty word, which is skipped. Stopping at the carriage return keeps it out of words
    // from files with CR LF line ends.
    const auto word_end = text.find_first_of(" \t\r=");
    const std::string word = text.substr(0, word_end);
    if (!word.empty()) keys.insert(word);
    // A piece from the line's middle, and one across its end.
    if (text.size() >= 4) pieces.insert(text.substr(text.size() / 3, std::min<std::size_t>(24, text.size() / 2)));
    const std::size_t next = lines[i].first + lines[i].second;
    if (next + 1 < content.size()) {
      // The window is twelve bytes: six before the line feed, the feed and five after. A feed at
      // 20 gives bytes 14 to 25. Near the start of the file it begins at 0, because next - 6 would
      // wrap around in unsigned arithmetic.
      const std::size_t from = next >= 6 ? next - 6 : 0;
      std::string across = content.substr(from, 12);
      across = across.substr(0, across.find('\0'));
      if (across.size() > 1) pieces.insert(across);
    }
  }
  in.keys.assign(keys.begin(), keys.end());
  in.pieces.assign(pieces.begin(), pieces.end());
  // A sampled line can give two keys and two pieces, so the sets may exceed their halves. Sets are
  // sorted, so the cut keeps the first inputs in byte order, not in file order.
  if (in.keys.size() > calls_allowed / 2) in.keys.resize(calls_allowed / 2);
  if (in.pieces.size() > calls_allowed / 2) in.pieces.resize(calls_allowed / 2);
  return in;
}

// The exports of both sides on a site's file, read only: every difference
// with its inputs and both outcomes.
void compare_on_file(const std::string &path, check::stream_side &a, check::stream_side &b,
                     const std::string &section, record &r) {
  // Taken before the calls and compared with a second hash after them. An empty hash counts as an
  // unreadable file.
  const std::string before_hash = check::sha256_of_file(path);
  std::string content;
  const bool ok = check::read_whole_file(path, content);
  if (!ok || before_hash.empty()) {
    r.add(section, "file " + path, kFailed, "cannot be read");
    return;
  }
  entry &e = r.add(section, "file " + path, kPassed, "");
  // Each call may read the whole file: the calls stay within about 256 MiB
  // of reading per mode.
  constexpr std::size_t kReadBudget = std::size_t{256} << 20;
  // A file of 1 MiB gets 256. One of 10 KiB would get 26214 and is held at 2000; one of 100 MiB
  // would get 2 and is raised to 16. The inner maximum avoids a division by zero for an empty
  // file.
  const std::size_t allowed = std::clamp<std::size_t>(kReadBudget / std::max<std::size_t>(content.size(), 1), 16, 2000);
  const file_inputs in = inputs_of(content, allowed);
  const check::case_abilities abilities = check::abilities_of(a.runtime(), b.runtime());
  std::size_t calls = 0, differences = 0;
  const auto note = [&](const std::string &mode, const std::string &what, std::int64_t entry_at,
                        const call_outcome &oa, const call_outcome &ob) {
    // All differences are counted, but listing stops at 40 details, so a file that differs
    // throughout does not flood the report.
    ++differences;
    if (e.details.size() < 40)
      e.details.push_back("opened \"" + mode + "\" at offset " + std::to_string(entry_at) + ": " + what +
                          "\n" + a.name() + ": " + shown(oa) + "\n" + b.name() + ": " + shown(ob));
  };
  std::vector<std::string> modes = {"rb"};
  // Without translation a text mode pass would repeat the binary one, so it is added only where
  // the abilities include it.
  if (abilities.text_mode && abilities.text_mode_translates) modes.push_back("r");
  for (const std::string &mode : modes) {
    // Each side opens the file with its own runtime, so the two streams have independent
    // positions.
    const check::runtime_stream sa(a.runtime(), path, mode.c_str()), sb(b.runtime(), path, mode.c_str());
    if (!sa || !sb) {
      e.result = kFailed;
      e.details.push_back("cannot open it \"" + mode + "\"");
      continue;
    }
    // Puts both streams at the same offset before a call, so that a difference in one call does
    // not carry over into the next. It returns the first side's outcome, whose position then leads
    // both sides.
    const auto both = [&](file_call kind, const std::string &text, std::int32_t start_mode,
                          std::int64_t entry_at, const std::string &what) {
      a.runtime().seek(sa.get(), entry_at, SEEK_SET);
      b.runtime().seek(sb.get(), entry_at, SEEK_SET);
      const call_outcome oa = call_on(a, sa.get(), kind, text, start_mode);
      const call_outcome ob = call_on(b, sb.get(), kind, text, start_mode);
      ++calls;
      if (!(oa == ob)) note(mode, what, entry_at, oa, ob);
      return oa;
    };
    for (const std::string &key : in.keys) {
      both(file_call::lookup, key, 0, 0, "GetStringItem(" + check::escaped(key, 60) + ")");
      // Every line with the key, in file order.
      std::int64_t at = 0;
      // Step 0 uses mode 0; later steps use mode 1 from where the step before ended. A step that
      // leaves the position unchanged ends the walk, except step 0, which may stay at 0 without
      // ending it. The limit of 32 bounds the calls for a key that repeats often.
      for (int step = 0; step < 32; ++step) {
        const std::int32_t start_mode = step == 0 ? 0 : 1;
        const call_outcome o = both(file_call::lookup_mode, key, start_mode, at,
                                    "GetStringItem_mode(" + check::escaped(key, 60) + ", " +
                                        std::to_string(start_mode) + ")");
        if (o.position == at && step > 0) break;
        at = o.position;
      }
    }
    // Pattern seeks from the beginning and from positions along the file
    // (byte offsets in binary mode; in text mode the beginning only).
    for (const std::string &piece : in.pieces) {
      both(file_call::seek, piece, 0, 0,
           "Move_File_Pointer_next_string(" + check::escaped(piece, 60) + ", 0)");
      if (mode != "rb") continue;
      for (int k = 1; k <= 3; ++k) {
        // For 1000 bytes the starts are 250, 500 and 750. Multiplying before dividing keeps small
        // files exact: 10 * 3 / 4 is 7, while 10 / 4 * 3 would be 6.
        const std::int64_t from = static_cast<std::int64_t>(content.size()) * k / 4;
        both(file_call::seek, piece, 1, from,
             "Move_File_Pointer_next_string(" + check::escaped(piece, 60) + ", 1)");
      }
    }
  }
  const std::string after_hash = check::sha256_of_file(path);
  // Another process writing to the file could make the two sides read different bytes, so a
  // changed hash fails the entry even when no call differed.
  if (after_hash != before_hash) {
    e.result = kFailed;
    e.details.push_back("the file changed while it was read: SHA-256 " + before_hash + " before, " +
                        after_hash + " after");
  }
  if (differences > 0) e.result = kFailed;
  e.summary = std::to_string(content.size()) + " bytes, " + std::to_string(in.lines) + " lines, " +
              std::to_string(in.keys.size()) + " keys and " + std::to_string(in.pieces.size()) +
              " pieces of lines: " + std::to_string(calls) + " calls on each side, " +
              std::to_string(differences) + " differences" +
              (differences > e.details.size() ? " (the first " + std::to_string(e.details.size()) + " listed)" : "") +
              "; SHA-256 " + before_hash + " before and after";
}

// Microseconds since the epoch, reduced to the range 0 to 999999999: 1700000012345678 becomes
// 12345678. The values come round again after 1000 seconds.
std::int64_t clock_seed() {
  return static_cast<std::int64_t>(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::microseconds(1) % 1000000000);
}

}  // namespace

// Results reach standard output only after all steps have run, while errors and progress go to
// standard error on the way.
int run_check(const loaded_library &library, const check_options &options) {
  const auto start = std::chrono::steady_clock::now();
  record r;
  r.machine = {{"name", check::machine_name()},
               {"operating_system", check::operating_system()},
               {"checked_at", utc_now()}};
  // Recorded and printed even when it comes from the clock, so that a run can be repeated with
  // --seed.
  const std::int64_t seed = options.seed.value_or(clock_seed());
  r.seed = std::to_string(seed);

  // The other library first: one that cannot be loaded, or whose streams
  // would be opened with a runtime it does not read, stops the check.
  loaded_library other;
  check::library_file other_file;
  std::string other_runtime_name;
  if (!options.compare.empty()) {
    std::string error;
    if (!load_library({options.compare}, other, error)) {
      std::fprintf(stderr, "brisalun: %s\n", error.c_str());
      return kExitNoLibrary;
    }
    other_file = check::describe_library(other.exports);
    // Without --compare-runtime, the other library is taken to read the same runtime as the
    // checked one.
    other_runtime_name = options.compare_runtime.empty()
                             ? check::describe_library(library.exports).flavour
                             : options.compare_runtime;
    // An "unknown" flavour cannot contradict the chosen runtime and is let through. A library
    // found to read msvcrt, compared with one that reads ucrt, stops here unless msvcrt was named.
    if (other_file.flavour != "unknown" && other_file.flavour != other_runtime_name) {
      std::fprintf(stderr,
                   "brisalun: %s reads the streams of %s (%s), not those of %s: name its runtime "
                   "with --compare-runtime %s\n",
                   options.compare.c_str(), other_file.flavour.c_str(),
                   other_file.flavour_source.c_str(), other_runtime_name.c_str(),
                   other_file.flavour.c_str());
      return kExitBadInput;
    }
  }

  const std::unique_ptr<check::stream_runtime> runtime = check_installation(library, r, options.popups);
  // Declared after the runtime they are built on, so they are destroyed before it. other_side
  // follows other_runtime below for the same reason.
  std::unique_ptr<check::stream_side> model, side;
  if (runtime != nullptr) {
    side = check::library_side(library.exports, *runtime, "this library");
    model = check::model_side(*runtime);
    check_known_answers(library.exports, *runtime, options.popups, r);
    // Zero seconds skip the random run, but a chosen case runs whatever the time is.
    if (options.seconds > 0 || options.case_index)
      run_random("operation", "random stream operations against the model", *side, *model,
                 options, seed, r);
  }

  std::unique_ptr<check::stream_runtime> other_runtime;
  std::unique_ptr<check::stream_side> other_side;
  if (!options.compare.empty() && runtime != nullptr) {
    r.other_file = other_file;
    const std::string &runtime_name = other_runtime_name;
    r.other = {{"loaded_as", other.file},     {"path", other_file.path},
               {"size", std::to_string(other_file.size)}, {"sha256", other_file.sha256},
               {"version", other_file.version}, {"flavour", other_file.flavour},
               {"flavour_from", other_file.flavour_source}, {"streams_opened_with", runtime_name}};
    std::string error;
    // With the same runtime name the one already opened is copied; otherwise the named one is
    // loaded.
    other_runtime = runtime_name == runtime->name ? std::make_unique<check::stream_runtime>(*runtime)
                                                  : check::load_runtime(runtime_name, error);
    if (other_runtime == nullptr) {
      std::fprintf(stderr, "brisalun: %s\n", error.c_str());
      return kExitBadInput;
    }
    other_side = check::library_side(other.exports, *other_runtime, "the other library");
    compare_known_answers(library.exports, *runtime, other.exports, *other_runtime, r);
    if (options.seconds > 0 || options.case_index)
      run_random("comparison", "random stream operations on both libraries", *side, *other_side,
                 options, seed, r);
  }
  // With a second library, the files are compared between the two. Otherwise the model takes its
  // place and the entries go under "operation", which keeps the entries of a section together.
  if (runtime != nullptr) {
    for (const std::string &file : options.files) {
      if (other_side != nullptr) compare_on_file(file, *side, *other_side, "comparison", r);
      else compare_on_file(file, *side, *model, "operation", r);
    }
  }

  // Settled before the report is written, because the JSON contains it.
  const int status = r.failed() ? kExitDifference : 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("brisalun check %s on %s, %s\n", BRISALUN_VERSION, check::machine_name().c_str(),
              check::operating_system().c_str());
  const check::library_file &c = r.checked;
  // The temporary string built for the package lives until the printf call has ended, so its
  // c_str() stays valid that long.
  std::printf("library  %s\n         %lld bytes, SHA-256 %s\n         version %s, %d-bit, reads the "
              "streams of %s%s\n",
              c.path.c_str(), static_cast<long long>(c.size), c.sha256.c_str(), c.version.c_str(),
              c.bits, c.flavour.c_str(), c.package.empty() ? "" : (", package " + c.package).c_str());
  if (!r.other.empty())
    std::printf("other    %s\n         %lld bytes, SHA-256 %s, version %s\n",
                r.other_file.path.c_str(), static_cast<long long>(r.other_file.size),
                r.other_file.sha256.c_str(), r.other_file.version.c_str());
  print_record(r);
  const std::size_t failed = static_cast<std::size_t>(std::count_if(
      r.entries.begin(), r.entries.end(), [](const entry &e) { return e.result == kFailed; }));
  std::printf("\n%s: %zu checks, %zu failed, in %.0f s (exit status %d)\n",
              status == 0 ? "PASSED" : "FAILED", r.entries.size(), failed, seconds, status);
  if (!options.report.empty()) {
    const std::string json = json_record(r, status, seconds);
    // Binary mode keeps Windows from turning line feeds into CR LF.
    std::FILE *out = std::fopen(options.report.c_str(), "wb");
    const bool written = out != nullptr && std::fwrite(json.data(), 1, json.size(), out) == json.size();
    // Closing is part of the test, since buffered data may reach the disk only then and fail. The
    // order of the conditions matters: fclose is not called on null, and it still runs after a
    // short write.
    if (out == nullptr || std::fclose(out) != 0 || !written) {
      std::fprintf(stderr, "brisalun: cannot write the report %s\n", options.report.c_str());
      return kExitBadInput;
    }
    std::printf("report: %s\n", options.report.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace brisalun_host
