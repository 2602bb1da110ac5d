/*
 * Runs the whole check of a loaded library and turns it into one record, an exit status and the
 * printed, JSON and summary texts. run_check first tests the outputs, files, hash list and other
 * library the user named, so that bad input there ends the run before any checking; the later
 * stages then add entries and differences to the shared record. check_installation also picks the
 * stream runtime on which the known answers, the random operations and the file comparisons
 * depend, and without it they are skipped. The exit status is derived from the collected entries
 * and differences.
 */
#include "check_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "comparison.h"
#include "differential.h"
#include "file_access.h"
#include "installation.h"
#include "known_answers.h"
#include "record.h"
#include "sha256.h"
#include "stack_frames.h"
#include "stream_runtime.h"

namespace brisalun_host {

namespace {

namespace check = brisalun_check;
using check::kFailed;
using check::kNotChecked;
using check::kPassed;

// Exit statuses of run_check; 0 means that no entry failed and that each difference is a departure
// on purpose. A report or summary that cannot be written also ends in kExitBadInput.
constexpr int kExitDifference = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitNoLibrary = 3;

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#if defined(_WIN32)
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Microseconds since the clock's epoch, reduced to 0 to 999999999: 1700000000123456 gives 123456.
// The values come round again after 1000 seconds, so the seed varies between runs but does not
// identify one.
std::int64_t clock_seed() {
  return static_cast<std::int64_t>(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::microseconds(1) % 1000000000);
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The exports treated as working on a stream. If one of them has a wrong frame in the other
// library, run_check leaves that library out of the random operations and the file comparisons.
bool is_stream_export(const std::string &name) {
  return name == "GetStringItem" || name == "GetStringItem_mode" || name == "Move_File_Pointer_next_string";
}

// The site's files, read before the run: a file that cannot be read stops
// the check with the system's reason.
struct site_file {
  std::string path;
  std::string content;
  // Either the hex digest or, in parentheses, the reason why there is none; it is compared as text
  // with the value taken after the calls.
  std::string sha256_before;
};

// ---- Installation -----------------------------------------------------------------

// A verdict of a release's list on a file, as an entry of the record.
void add_hash_entry(check::record &r, const std::string &name, const char *what,
                    const check::library_record &l, bool require_hash) {
  using verdict = check::release_hash::verdict;
  const check::release_hash &h = l.hash;
  // Each outcome but no_list adds its entry and returns; no_list leaves the switch for the entry
  // at the end. There is no default, so a compiler that warns about unhandled enumerators points
  // here when a verdict is added.
  switch (h.outcome) {
    case verdict::verified:
      r.add("installation", name, kPassed,
            std::string("the SHA-256 of ") + what + " is the one " + h.list + " lists for " + h.entry.path +
                " (line " + std::to_string(h.entry.line) + ")" +
                (h.whole_path ? "" : "; it is installed elsewhere than the release put it, and matched by its file name"));
      return;
    case verdict::differs: {
      check::check_entry &e =
          r.add("installation", name, kFailed, std::string(what) + " is not the file the release holds");
      e.details.push_back(h.list + " line " + std::to_string(h.entry.line) + " lists " + h.entry.hash + " for " +
                          h.entry.path + "; " + l.file.path + " has SHA-256 " + l.file.sha256);
      return;
    }
    case verdict::not_listed:
      r.add("installation", name, kFailed, h.list + " lists no file named as " + l.file.path);
      return;
    case verdict::ambiguous: {
      check::check_entry &e = r.add("installation", name, kFailed,
                                    h.list + " names " + what + " twice, with different hashes");
      e.details.push_back("line " + std::to_string(h.entry.line) + ": " + h.entry.hash + " " + h.entry.path);
      for (const check::sums_entry &other : h.rivals)
        e.details.push_back("line " + std::to_string(other.line) + ": " + other.hash + " " + other.path);
      return;
    }
    case verdict::unreadable_list:
      r.add("installation", name, kFailed, "the list " + h.list + " cannot be used: " + h.reason);
      return;
    case verdict::no_hash:
      r.add("installation", name, kFailed, std::string("the SHA-256 of ") + what + " cannot be computed: " + h.reason);
      return;
    case verdict::no_list:
      break;
  }
  // Without a list nothing was compared, so the entry is left as not checked, which does not
  // affect the exit status; --require-hash turns the same situation into a failure.
  r.add("installation", name, require_hash ? kFailed : kNotChecked,
        std::string("no list of the release's hashes for ") + what + " (looked for " + h.searched +
            "; name the release's SHA256SUMS with --sums)" + (require_hash ? ", and --require-hash asks for one" : ""));
}

void add_signature_entry(check::record &r, const check::library_file &file) {
  const check::signature_info &s = file.signature;
  if (s.status == check::signature_info::state::not_checked) {
#if defined(_WIN32)
    r.add("installation", "signature", kNotChecked, s.note);
#endif
    return;
  }
  // A missing signature is reported but does not fail the check; a signature that is there and
  // that this machine rejects does so below.
  if (s.status == check::signature_info::state::unsigned_file) {
    r.add("installation", "signature", kNotChecked,
          "unsigned: the library carries no Authenticode signature (" + s.verdict + ")");
    return;
  }
  const bool trusted = s.code == 0;
  r.add("installation", "signature", trusted ? kPassed : kFailed,
        "Authenticode, signed by " + (s.signer.empty() ? std::string("an unnamed signer") : s.signer) +
            "; this machine's verdict: " + s.verdict);
}

// Records the identity of the library and of this program, then opens the runtime whose streams
// the library reads. The caller owns the result and must cope with null: the reason is then
// already in the record as a failed entry.
std::unique_ptr<check::stream_runtime> check_installation(const loaded_library &library, check::record &r,
                                                          const check_options &options) {
  r.library.loaded_as = library.file;
  r.library.file = check::describe_library(library.exports);
  r.library.hash = check::check_release_hash(r.library.file, options.sums,
                                             check::library_list_candidates(r.library.file));
  r.library.hash_checked = true;
  r.tool.file = check::describe_self();
  if (r.tool.file.version.empty()) r.tool.file.version = BRISALUN_VERSION;
  r.tool.hash = check::check_release_hash(r.tool.file, options.sums, check::self_list_candidates(r.tool.file));
  r.tool.hash_checked = true;
  add_hash_entry(r, "release hash", "the library", r.library, options.require_hash);
  add_hash_entry(r, "brisalun itself", "brisalun", r.tool, options.require_hash);
  add_signature_entry(r, r.library.file);
  r.add("installation", "exports", kPassed,
        "all 16 exports under their plain names (GetStringItem ... VQL_StrValuePopup)");

  // The streams the library reads.
  std::unique_ptr<check::stream_runtime> runtime;
  std::string error;
  const check::library_file &file = r.library.file;
  // The library's flavour decides the supplier, because a FILE may be read only by the runtime
  // that opened it. The own table is copied, so that the caller gets an object it owns on both
  // branches.
  if (file.flavour == check::own_runtime_name()) {
    runtime = std::make_unique<check::stream_runtime>(check::own_runtime());
  } else {
    runtime = check::load_runtime(file.flavour, error);
  }
  if (runtime == nullptr) {
    r.add("installation", "runtime", kFailed,
          "cannot open the streams of " + file.flavour + ", which the library reads: " + error);
    return nullptr;
  }
  r.runtime = check::describe_runtime(runtime->name, runtime->module);
  r.add("installation", "runtime", r.runtime.path.empty() ? kFailed : kPassed,
        "the library reads the streams of " + r.runtime.name + ": " +
            (r.runtime.path.empty() ? "not loaded in this process" : r.runtime.path) +
            (r.runtime.version.empty() ? "" : ", version " + r.runtime.version));
  return runtime;
}

// The stack frames of every export (32-bit x86); the exports whose frame
// is wrong go into `wrong`.
void check_frames(check::record &r, const std::string &section, const std::string &name,
                  const library_exports &exports, const check::stream_runtime &runtime, bool popups, int bits,
                  std::set<std::string> &wrong, std::vector<check::difference> *differences) {
  const std::vector<check::frame_result> frames = check::check_stack_frames(exports, runtime, popups);
  // An empty result means that this build has no such frames, not that all went well, hence not
  // checked rather than passed.
  if (frames.empty()) {
    r.add(section, name, kNotChecked,
          "stdcall frames exist on 32-bit x86 only; this is a " + std::to_string(bits) + "-bit build");
    return;
  }
  // Starts as passed with an empty summary; the loop can only turn it to failed, and the summary
  // is written afterwards because its wording depends on the final result.
  check::check_entry &e = r.add(section, name, kPassed, "");
  for (const check::frame_result &f : frames) {
    // Both conditions are needed: a callee can remove the right number of bytes and still have
    // read an argument from the wrong slot, which shows in its result.
    if (f.removed_bytes == f.expected_bytes && f.result_right) continue;
    e.result = kFailed;
    e.details.push_back(f.function + " removed " + std::to_string(f.removed_bytes) +
                        " argument bytes (its contract: " + std::to_string(f.expected_bytes) + ")" +
                        (f.result_right ? "" : ", and gave " + f.detail));
    wrong.insert(f.function);
    // Only the comparison passes a list. The contract stands both as the expected value and as
    // this library's, whose own frames have their entry under installation: a callee that removes
    // 0 bytes where 12 are due gives "12" for both and "0" for the other library.
    if (differences != nullptr) {
      check::difference d;
      d.kind = check::label::other_breaks_contract;
      d.source = "stack frames";
      d.function = f.function;
      d.what = "the argument bytes it removes from the caller's stack";
      d.inputs = "called through a stack frame built by hand, as a host that declares it itself calls it";
      d.expected = {{"argument bytes removed", std::to_string(f.expected_bytes)}};
      d.this_library = d.expected;
      d.other_library = {{"argument bytes removed", std::to_string(f.removed_bytes)}};
      if (!f.result_right) d.other_library.emplace_back("gave", f.detail);
      differences->push_back(std::move(d));
    }
  }
  e.summary = std::to_string(frames.size()) + " exports called through hand-built stdcall frames" +
              (popups ? "" : " (the popups only with --popups)") +
              (e.result == kPassed ? ": each removed exactly its argument bytes" : "");
}

// ---- Operation ------------------------------------------------------------------

void check_known_answers(check::record &r, const std::vector<check::known_answer> &rows,
                         const library_exports &lib, const check::stream_runtime &runtime, bool popups) {
  check::check_entry &e = r.add("operation", "known answers", kPassed, "");
  std::set<std::string> functions;
  std::size_t held = 0, not_run = 0;
  for (const check::known_answer &row : rows) {
    functions.insert(row.function);
    check::row_record rec{row.function, row.name, row.inputs, check::kind_name(row.kind), "", "", ""};
    const check::facts got = row.run(lib, runtime);
    // A row that cannot be run here says so by making kNotRun the key of its first fact, with the
    // reason as the value. This must be tested before the comparison with the expected facts,
    // where such a row would count as failed.
    if (!got.empty() && got.front().first == check::kNotRun) {
      rec.result = "not run";
      rec.reason = got.front().second;
      ++not_run;
      r.not_run.push_back(row.function + ": " + row.name + ": " + rec.reason);
    } else if (got == row.expected) {
      rec.result = kPassed;
      ++held;
    } else {
      rec.result = kFailed;
      e.result = kFailed;
      e.details.push_back(row.function + ": " + row.name + "\ninputs:   " + row.inputs +
                          "\nexpected: " + check::describe(row.expected) + "\ngot:      " + check::describe(got));
    }
    r.rows.push_back(std::move(rec));
  }
  // Rows that were not run are taken out of the total: of 40 rows with 2 not run and 37 held, the
  // text says 37 of 38. The parameter popups only words the summary; the rows were already chosen
  // by the caller.
  e.summary = std::to_string(held) + " of " + std::to_string(rows.size() - not_run) + " rows hold, for " +
              std::to_string(functions.size()) + " exports" +
              (runtime.text_mode_translates ? ", streams in binary and text mode" : "") +
              (popups ? "" : " (the popups only with --popups)");
  if (not_run > 0) {
    e.summary += "; " + std::to_string(not_run) + " not run here";
    for (const std::string &why : r.not_run) e.details.push_back("not run: " + why);
  }
}

// `next` is the first case not run, hence the 1 taken off: first 0 and next 500 read as cases 0 to
// 499.
std::string random_summary(const check::counts &t, double seconds, std::int64_t seed, std::int64_t first,
                           std::int64_t next) {
  return std::to_string(t.cases) + " cases (" + std::to_string(t.text_mode_cases) + " in text mode), " +
         std::to_string(t.steps) + " steps, " + std::to_string(t.exports) + " export calls in " +
         seconds_text(seconds) + " s; seed " + std::to_string(seed) + ", cases " + std::to_string(first) +
         " to " + std::to_string(next - 1);
}

// ---- Comparison -----------------------------------------------------------------

// The entry of a part of the comparison: failed where any difference is
// not a departure on purpose.
void summarise_differences(check::check_entry &e, const std::vector<check::difference> &differences) {
  // The entry is never set back to passed, and the summary is appended to, so the caller must have
  // written its first part. Three differences of which two are on purpose give one detail, a
  // failed entry and "; 3 differences, 2 of them departures on purpose".
  std::size_t departures = 0;
  for (const check::difference &d : differences) {
    if (d.kind == check::label::departs_on_purpose) {
      ++departures;
    } else {
      e.result = kFailed;
      e.details.push_back(check::difference_text(d));
    }
  }
  e.summary += "; " + std::to_string(differences.size()) + " differences";
  if (!differences.empty())
    e.summary += departures == differences.size()
                     ? ", all departures on purpose (listed under Differences)"
                     : ", " + std::to_string(departures) + " of them departures on purpose";
}

// Holds only the options that decide what the library is compared with. Neither seed nor case is
// in it, so it repeats nothing by itself.
std::string replay_prefix(const check_options &options) {
  std::string out = "brisalun check";
  if (!options.compare.empty()) out += " --compare " + options.compare;
  if (!options.compare_runtime.empty()) out += " --compare-runtime " + options.compare_runtime;
  return out;
}

}  // namespace

// The stages share the record r and run in a fixed order, since later ones depend on the runtime,
// the sides and the wrong frames found by earlier ones. The early returns report to stderr and
// write no record; once the checks are under way, a failed check becomes an entry and the run goes
// on.
int run_check(const loaded_library &library, const check_options &options) {
  const auto start = std::chrono::steady_clock::now();
  check::record r;
  r.tool_version = BRISALUN_VERSION;
  r.operator_name = options.operator_name;
  r.checked_at = utc_now();
  r.machine_name = check::machine_name();
  r.operating_system = check::operating_system();
  r.sha256_provider = check::sha256_provider();
#if defined(__i386__) || defined(_M_IX86)
  // fnstcw stores the control word of the x87 unit, which holds its precision and rounding
  // settings; they can change floating-point results, so the record notes them.
  unsigned short control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  r.x87_control_word = control;
#endif
  // A seed given by the user wins over the clock. Either way it is recorded, since seed and case
  // number together make a case repeatable.
  const std::int64_t seed = options.seed.value_or(clock_seed());
  r.seed = seed;

  // What the run needs, before it starts: where the record goes, the
  // site's files, the list of hashes.
  check::output_file report, summary;
  std::string reason;
  // Opened before the work, so that a path that cannot be written stops the run at once instead of
  // losing a finished result.
  if (!options.report.empty() && !report.open(options.report, reason)) {
    std::fprintf(stderr, "brisalun: cannot write the report %s: %s\n", options.report.c_str(), reason.c_str());
    return kExitBadInput;
  }
  if (!options.summary.empty() && !summary.open(options.summary, reason)) {
    std::fprintf(stderr, "brisalun: cannot write the summary %s: %s\n", options.summary.c_str(), reason.c_str());
    return kExitBadInput;
  }
  std::vector<site_file> files;
  for (const std::string &path : options.files) {
    site_file f{path, "", ""};
    if (!check::read_all(path, f.content, reason)) {
      std::fprintf(stderr, "brisalun: cannot read %s: %s\n", path.c_str(), reason.c_str());
      return kExitBadInput;
    }
    const check::file_digest digest = check::sha256_of_file(path);
    f.sha256_before = digest.hex.empty() ? "(" + digest.error + ")" : digest.hex;
    files.push_back(std::move(f));
  }
  if (!options.sums.empty()) {
    const std::string why = check::unreadable_reason(options.sums);
    if (!why.empty()) {
      std::fprintf(stderr, "brisalun: cannot read the list of hashes %s: %s\n", options.sums.c_str(), why.c_str());
      return kExitBadInput;
    }
  }
  check::file_call only_call;
  if (!options.file_call.empty() && !check::parse_file_call(options.file_call, only_call, reason)) {
    std::fprintf(stderr, "brisalun: %s\n", reason.c_str());
    return kExitBadInput;
  }

  // The other library first: one that cannot be loaded, or whose streams
  // would be opened with a runtime it does not read, stops the check.
  loaded_library other;
  std::string other_runtime_name;
  if (!options.compare.empty()) {
    std::string error;
    if (!load_library({options.compare}, other, error)) {
      std::fprintf(stderr, "brisalun: %s\n", error.c_str());
      return kExitNoLibrary;
    }
    check::library_record o;
    o.loaded_as = other.file;
    o.file = check::describe_library(other.exports);
    r.other = o;
    // Without --compare-runtime the other library is assumed to read the same streams as this one.
    // The next test catches a wrong assumption: a ucrt library beside an msvcrt one stops here,
    // with the option to give. An unknown flavour cannot be tested and passes.
    other_runtime_name = options.compare_runtime.empty() ? check::describe_library(library.exports).flavour
                                                         : options.compare_runtime;
    if (o.file.flavour != "unknown" && o.file.flavour != other_runtime_name) {
      std::fprintf(stderr,
                   "brisalun: %s reads the streams of %s (%s), not those of %s: name its runtime "
                   "with --compare-runtime %s\n",
                   options.compare.c_str(), o.file.flavour.c_str(), o.file.flavour_source.c_str(),
                   other_runtime_name.c_str(), o.file.flavour.c_str());
      return kExitBadInput;
    }
    r.other_streams = other_runtime_name;
  }

  // Null leaves out the stages that need streams, but not the record: it is still written, and its
  // failed runtime entry gives exit status 1.
  const std::unique_ptr<check::stream_runtime> runtime = check_installation(library, r, options);
  std::set<std::string> own_wrong_frames;
  std::unique_ptr<check::stream_side> model, side;
  std::vector<check::known_answer> rows;
  if (runtime != nullptr) {
    check_frames(r, "installation", "stack frames", library.exports, *runtime, options.popups,
                 r.library.file.bits, own_wrong_frames, nullptr);
    side = check::library_side(library.exports, *runtime, "this library");
    model = check::model_side(*runtime);
    // With a single file call asked for, the known answers and the random operations are left out,
    // and that call is made on the files instead.
    if (options.file_call.empty()) {
      rows = check::known_answers(*runtime, options.popups);
      check_known_answers(r, rows, library.exports, *runtime, options.popups);
    }
  }

  std::unique_ptr<check::stream_runtime> other_runtime;
  std::unique_ptr<check::stream_side> other_side;
  std::set<std::string> other_wrong_frames;
  if (!options.compare.empty() && runtime != nullptr) {
    std::string error;
    // The same supplier is copied rather than loaded again. Another name goes through
    // load_runtime, whose failure ends the run as bad input even though some checks are already
    // done.
    other_runtime = other_runtime_name == runtime->name ? std::make_unique<check::stream_runtime>(*runtime)
                                                        : check::load_runtime(other_runtime_name, error);
    if (other_runtime == nullptr) {
      std::fprintf(stderr, "brisalun: %s\n", error.c_str());
      return kExitBadInput;
    }
    r.not_compared = check::what_is_not_compared(*runtime, *other_runtime);
    // The popups are off here whatever the options say. Wrong frames go both into the set, which
    // decides what may be called below, and into the record's differences.
    check_frames(r, "comparison", "stack frames of the other library", other.exports, *other_runtime, false,
                 r.other->file.bits, other_wrong_frames, &r.differences);
    // A wrong callee shifts the stack pointer of an ordinary call, which the hand-built frame had
    // put right again. So one wrong stream export leaves other_side null, and the stages below
    // test that pointer.
    bool streams_callable = true;
    for (const std::string &f : other_wrong_frames) streams_callable = streams_callable && !is_stream_export(f);
    if (streams_callable) other_side = check::library_side(other.exports, *other_runtime, "the other library");

    if (options.file_call.empty()) {
      // The same rows on both, in the modes both streams read alike.
      check::stream_runtime table_runtime = *runtime;
      if (runtime->name != other_runtime->name) table_runtime.text_mode_translates = false;
      const std::vector<check::known_answer> compared_rows = check::known_answers(table_runtime, false);
      const check::known_answer_comparison ka = check::compare_known_answers(
          compared_rows, library.exports, *runtime, other.exports, *other_runtime, other_wrong_frames);
      check::check_entry &e = r.add("comparison", "known answers on both libraries", kPassed,
                                    std::to_string(ka.compared) + " rows on both");
      std::size_t open = 0, skipped = 0;
      for (const check::row_outcome &o : ka.rows) {
        open += o.result == "not compared" ? 1 : 0;
        skipped += o.result == "not run on the other" ? 1 : 0;
        // The row's own record, where the plain check ran it too.
        for (check::row_record &rec : r.rows)
          if (rec.function == o.row->function && rec.name == o.row->name) rec.other_result = o.result;
      }
      summarise_differences(e, ka.differences);
      if (open > 0) e.summary += "; " + std::to_string(open) + " rows not compared (C leaves their outcome open)";
      if (skipped > 0)
        e.summary += "; " + std::to_string(skipped) + " rows not run on the other library, whose frames are wrong";
      r.differences.insert(r.differences.end(), ka.differences.begin(), ka.differences.end());
    }
  }

  // Random stream operations: this library against the model, and beside
  // the other library, case by case for the whole time.
  if (runtime != nullptr && options.file_call.empty() && (options.seconds > 0 || options.case_index)) {
    const check::case_abilities own_abilities = check::abilities_of(*runtime, *runtime);
    check::counts model_tally, other_tally;
    // The first case that fails against the model, examined after the run.
    std::optional<check::test_case> failing_case;
    std::optional<check::mismatch> failing_step;
    std::int64_t failing_index = 0;
    std::unique_ptr<check::random_differences> kinds;
    if (other_side != nullptr)
      kinds = std::make_unique<check::random_differences>(*side, *other_side, seed, replay_prefix(options));
    const check::run_options side_by_side{true};
    const auto one_case = [&](std::int64_t index) {
      const check::test_case c = check::make_case(seed, index, own_abilities);
      // Only the first failure against the model is kept, and from then on the model is not run
      // again, so model_tally stops there while the other library goes on being compared.
      if (!failing_case) {
        if (const auto m = check::run_case(c, *side, *model, &model_tally)) {
          failing_case = c;
          failing_step = *m;
          failing_index = index;
        }
      }
      // The pair gets a case of its own, generated from the same seed and index but with the
      // abilities of both runtimes, which can differ from those of the model's case.
      if (kinds != nullptr) {
        const check::test_case o =
            check::make_case(seed, index, check::side_by_side_abilities(*runtime, *other_runtime));
        if (const auto m = check::run_case(o, *side, *other_side, &other_tally, side_by_side))
          kinds->add(o, index, *m);
      }
    };
    std::int64_t first = 0, next = 0;
    double took = 0;
    // A single case is run without the clock: next becomes first + 1 and the time stays 0, so the
    // summary reads "0.0 s".
    if (options.case_index) {
      first = *options.case_index;
      next = first + 1;
      one_case(first);
    } else {
      const auto began = std::chrono::steady_clock::now();
      auto report_at = began + std::chrono::seconds(1);
      const auto elapsed = [&began] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      };
      // The time is tested before each case, so one that has begun is finished, and next ends as
      // the number of cases run.
      for (; elapsed() < options.seconds; ++next) {
        one_case(next);
        if (std::chrono::steady_clock::now() >= report_at) {
          std::fprintf(stderr, "brisalun check: random stream operations: %lld cases, %.0f s of %.0f s\n",
                       static_cast<long long>(next + 1), elapsed(), options.seconds);
          // Advances by a second from the last due time, not from now, so the progress lines keep
          // their rhythm; after a case of 3 seconds the next ones each print a line until the
          // schedule has caught up.
          report_at += std::chrono::seconds(1);
        }
      }
      took = elapsed();
    }
    check::check_entry &e = r.add("operation", "random stream operations against the model", kPassed,
                                  random_summary(model_tally, took, seed, first, next));
    if (options.case_index) {
      const check::test_case c = check::make_case(seed, first, own_abilities);
      std::string steps = "case " + std::to_string(first) + " of seed " + std::to_string(seed) + ": " +
                          check::describe_setup(c) + ", file " + check::escaped(c.content, 120);
      for (std::size_t i = 0; i < c.steps.size(); ++i)
        steps += "\n" + std::to_string(i) + ": " + check::describe(c.steps[i]);
      e.details.push_back(steps);
    }
    if (failing_case) {
      const check::failure f =
          check::examine_failure(*failing_case, *failing_step, failing_index, seed, *side, *model);
      e.result = kFailed;
      // The replay command has no --compare, since this failure is between the library and the
      // model alone.
      e.details.push_back(check::failure_text(f) + "replay: brisalun check --seed " + std::to_string(seed) +
                          " --case " + std::to_string(f.index));
    }
    if (kinds != nullptr) {
      // Time allowed for shrinking the differing cases: 5 seconds for a single case, otherwise 1
      // second plus a fifth of the run, at most 10. A run of 20 seconds gets 5; from 45 seconds on
      // the limit of 10 holds.
      const double shrink_seconds = options.case_index ? 5.0 : std::min(10.0, 1.0 + 0.2 * options.seconds);
      const std::vector<check::difference> found = kinds->kinds(shrink_seconds);
      check::check_entry &c =
          r.add("comparison", "random stream operations on both libraries", kPassed,
                random_summary(other_tally, took, seed, first, next) + "; " + std::to_string(kinds->cases()) +
                    " cases differ, in " + std::to_string(found.size()) + " kinds" +
                    (other_tally.left_open > 0 ? "; " + std::to_string(other_tally.left_open) +
                                                     " cases ended where C leaves the outcome open"
                                               : ""));
      summarise_differences(c, found);
      r.differences.insert(r.differences.end(), found.begin(), found.end());
    } else if (!options.compare.empty() && runtime != nullptr) {
      // kinds is null here although a comparison was asked for, because streams_callable was
      // false. The entry is only marked not checked; the wrong frame has already failed its own
      // entry.
      r.add("comparison", "random stream operations on both libraries", kNotChecked,
            "not run: a stream export of the other library removes the wrong argument bytes, and calling it "
            "would break this program's stack");
    }
  }

  // The site's files: both libraries side by side, or this one against
  // the model.
  if (runtime != nullptr) {
    // The other library takes precedence; without it, whether none was named or its frames forbid
    // calling it, the model is the other side. The section of the record follows the same choice.
    check::stream_side *against = other_side != nullptr ? other_side.get() : model.get();
    const std::string section = other_side != nullptr ? "comparison" : "operation";
    // Text mode is added only where it reads differently from binary and both libraries read the
    // same supplier; elsewhere it would repeat the binary calls or show differences between the
    // runtimes instead of the libraries.
    std::vector<std::string> modes = {"rb"};
    if (runtime->text_mode_translates && (other_runtime == nullptr || other_runtime->name == runtime->name))
      modes.push_back("r");
    for (site_file &f : files) {
      check::check_entry &e = r.add(section, "file " + f.path, kPassed, "");
      check::file_record fr;
      fr.path = f.path;
      fr.size = static_cast<std::int64_t>(f.content.size());
      fr.sha256_before = f.sha256_before;
      std::vector<check::difference> found;
      if (!options.file_call.empty()) {
        check::file_call c = only_call;
        found = check::compare_file_call(f.path, c, *side, *against, replay_prefix(options));
        fr.calls = 1;
        fr.differing = found.size();
        e.summary = check::describe(c) + ": " +
                    (found.empty() ? "the same on both: " + check::describe(check::run_file_call(*side, f.path, c))
                                   : "differs");
        for (const check::difference &d : found) e.details.push_back(check::difference_text(d));
      } else {
        // fc.differing counts the calls that differ, while fc.differences lists each kind once: 12
        // differing calls of 3 kinds read as "12 of them differ (3 listed, each kind once)".
        const check::file_comparison fc =
            check::compare_file(f.path, f.content, *side, *against, replay_prefix(options), modes);
        fr.lines = fc.inputs.lines;
        fr.keys = fc.inputs.keys.size();
        fr.pieces = fc.inputs.pieces.size();
        fr.calls = fc.calls;
        fr.differing = fc.differing;
        found = fc.differences;
        e.summary = std::to_string(f.content.size()) + " bytes, " + std::to_string(fc.inputs.lines) + " lines, " +
                    std::to_string(fc.inputs.keys.size()) + " keys and " + std::to_string(fc.inputs.pieces.size()) +
                    " pieces of lines: " + std::to_string(fc.calls) + " calls on each side, " +
                    std::to_string(fc.differing) + " of them differ" +
                    (fc.differing > found.size() ? " (" + std::to_string(found.size()) + " listed, each kind once)" : "");
      }
      // Hashed again from the path after the calls: they are given the path too, so a change in
      // between would make their results uncertain, and it fails the entry whatever the calls
      // gave.
      const check::file_digest after = check::sha256_of_file(f.path);
      fr.sha256_after = after.hex.empty() ? "(" + after.error + ")" : after.hex;
      if (fr.sha256_after != fr.sha256_before) {
        e.result = kFailed;
        e.details.push_back("the file changed while it was read: SHA-256 " + fr.sha256_before + " before, " +
                            fr.sha256_after + " after");
      }
      e.summary += "; SHA-256 " + fr.sha256_before + (fr.sha256_after == fr.sha256_before ? " before and after" : " before");
      // Against the other library a departure on purpose is let through; against the model there
      // is no such exemption, and any difference fails the entry.
      if (other_side != nullptr) {
        summarise_differences(e, found);
        r.differences.insert(r.differences.end(), found.begin(), found.end());
      } else if (!found.empty()) {
        e.result = kFailed;
        for (const check::difference &d : found) e.details.push_back(check::difference_text(d));
      }
      r.files.push_back(std::move(fr));
    }
  }

  // The outcome: every check, every difference.
  const bool failed = std::any_of(r.entries.begin(), r.entries.end(),
                                  [](const check::check_entry &e) { return e.result == kFailed; });
  const bool broken = std::any_of(r.differences.begin(), r.differences.end(), [](const check::difference &d) {
    return d.kind != check::label::departs_on_purpose;
  });
  r.exit_status = failed || broken ? kExitDifference : 0;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t failed_checks = static_cast<std::size_t>(std::count_if(
      r.entries.begin(), r.entries.end(), [](const check::check_entry &e) { return e.result == kFailed; }));
  r.result_line = std::string(r.exit_status == 0 ? "PASSED" : "FAILED") + ": " + std::to_string(r.entries.size()) +
                  " checks, " + std::to_string(failed_checks) + " failed";
  if (r.other) {
    const std::size_t departures = static_cast<std::size_t>(std::count_if(
        r.differences.begin(), r.differences.end(),
        [](const check::difference &d) { return d.kind == check::label::departs_on_purpose; }));
    r.result_line += "; " + std::to_string(r.differences.size()) + " differences from the other library, " +
                     std::to_string(departures) + " of them departures on purpose";
  }
  r.result_line += ", in " + seconds_text(r.seconds) + " s (exit status " + std::to_string(r.exit_status) + ")";
  using verdict = check::release_hash::verdict;
  // The last line judges the hashes alone and is independent of the exit status: a run can pass
  // and still end in NOT VERIFIED, for example when no list of hashes was found and --require-hash
  // was not given.
  const bool library_verified = r.library.hash.outcome == verdict::verified;
  const bool tool_verified = r.tool.hash.outcome == verdict::verified;
  if (library_verified && tool_verified) {
    r.last_line = r.library.hash.list == r.tool.hash.list
                      ? "VERIFIED: the library and brisalun are the files " + r.library.hash.list + " lists"
                      : "VERIFIED: the library is the file " + r.library.hash.list + " lists, brisalun the one " +
                            r.tool.hash.list + " lists";
  } else {
    std::string why;
    // Adds nothing for a file that is verified and puts "; " before a second reason, so one
    // unverified file gives one reason and two give both.
    const auto add_why = [&why](const char *what, const check::release_hash &h) {
      if (h.outcome == verdict::verified) return;
      why += (why.empty() ? "" : "; ") + std::string(what) + ": " +
             (h.outcome == verdict::no_list ? std::string("no list of the release's hashes (--sums)")
                                            : std::string(check::verdict_name(h.outcome)) +
                                                  (h.list.empty() ? "" : " in " + h.list));
    };
    add_why("the library", r.library.hash);
    add_why("brisalun", r.tool.hash);
    r.last_line = "NOT VERIFIED: " + why;
  }

  // Kept apart from r.exit_status, which is already part of the result line and the texts made
  // from r: an output that cannot be written changes what is returned, not what the record says.
  int status = r.exit_status;
  std::string written;
  if (report.is_open()) {
    if (!report.write(check::json_text(r), reason)) {
      std::fprintf(stderr, "brisalun: cannot write the report %s: %s\n", options.report.c_str(), reason.c_str());
      status = kExitBadInput;
    } else {
      written += "report: " + options.report + "\n";
    }
  }
  if (summary.is_open()) {
    const std::string &path = options.summary;
    // The ending of the path chooses the form of the summary, and the comparison is
    // case-sensitive: out.html and out.htm ask for HTML, out.HTML does not.
    const auto ends_with = [&path](const char *suffix) {
      const std::size_t n = std::strlen(suffix);
      return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (!summary.write(check::summary_text(r, ends_with(".html") || ends_with(".htm")), reason)) {
      std::fprintf(stderr, "brisalun: cannot write the summary %s: %s\n", path.c_str(), reason.c_str());
      status = kExitBadInput;
    } else {
      written += "summary: " + path + "\n";
    }
  }
  // The verdict on the hashes is the last line.
  std::string text = check::printed_text(r);
  // The names of the written files go in just before the last occurrence of the result line, which
  // leaves what follows it at the end. The printed text must therefore contain r.result_line word
  // for word: with no match rfind gives npos, and insert throws std::out_of_range.
  const std::size_t closing = text.rfind(r.result_line);
  text.insert(closing, written);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return status;
}

}  // namespace brisalun_host
