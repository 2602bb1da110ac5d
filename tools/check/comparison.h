// brisalun check --compare: this library and another (the DLL it
// replaces) on the same inputs -- the known answers, the random stream
// operations, the site's own files -- and every difference labelled:
//
//   departs on purpose               this library's own choice where the
//                                    classic interface describes another
//                                    outcome or leaves it to each build
//                                    (docs/behaviours.md says which);
//   other library breaks its contract  the other gives what the contract
//                                    does not allow (its expected outcome
//                                    shown);
//   this library breaks its contract   this library does.
//
// What C or the runtime leaves open (a position after a byte pushed back
// at offset 0, indicators and text mode across two runtimes, byte input on
// a wide-oriented stream) is not compared.
#ifndef BRISALUN_CHECK_COMPARISON_H
#define BRISALUN_CHECK_COMPARISON_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "differential.h"
#include "known_answers.h"
#include "stream_runtime.h"

namespace brisalun_check {

enum class label { departs_on_purpose, other_breaks_contract, this_breaks_contract };
const char *label_text(label l);

struct difference {
  label kind = label::departs_on_purpose;
  std::string source;    // "known answers", "random stream operations", "file PATH", "stack frames"
  std::string function;  // the export
  std::string what;      // the row's name, the kind of a random difference, the call on a file
  std::string inputs;
  facts this_library, other_library;
  facts expected;        // the contract's outcome, where one side breaks it
  docs_section docs;     // departs on purpose: where this library's choice is written down
  long long count = 1;   // random stream operations: cases of this kind
  std::string replay;    // a command line that runs it again
  std::vector<std::string> steps;  // random stream operations: each step as it was run
  std::string note;      // anything else worth reading (the smallest failing form found)
};

// Where the comparison leaves something out as C or the runtime leaves it
// open: said once in the record.
std::string what_is_not_compared(const stream_runtime &a, const stream_runtime &b);

// ---- Known answers ------------------------------------------------------------

struct row_outcome {
  const known_answer *row = nullptr;
  std::string result;  // "same", "differs", "not compared" (open), "not run", "not run on the other"
  facts other;
};
struct known_answer_comparison {
  std::vector<difference> differences;
  std::vector<row_outcome> rows;
  std::size_t compared = 0;
};
// Every row of `rows` on both libraries, but for the rows of the exports in
// `not_on_other` (whose frames are wrong: calling them as the contract
// declares them would break the caller's stack).
known_answer_comparison compare_known_answers(const std::vector<known_answer> &rows,
                                              const brisalun_host::library_exports &a,
                                              const stream_runtime &ra,
                                              const brisalun_host::library_exports &b,
                                              const stream_runtime &rb,
                                              const std::set<std::string> &not_on_other = {});

// ---- Random stream operations --------------------------------------------------

// Labels each failing case, and keeps one smallest case of each kind (the
// label, the export or caller's operation, and what differs).
class random_differences {
 public:
  random_differences(stream_side &ours, stream_side &other, std::int64_t seed, std::string replay_prefix);
  ~random_differences();
  void add(const test_case &c, std::int64_t index, const mismatch &m);
  // The kinds, each with its count and its smallest case, shrunk within
  // `seconds` in all.
  std::vector<difference> kinds(double seconds);
  long long cases() const { return cases_; }

 private:
  struct kind;
  difference labelled(const test_case &c, const mismatch &m);
  stream_side &ours_, &other_;
  // This library's contract, on both runtimes, and the other's models: the
  // classic interface's byte order mark, its long patterns, and both.
  std::unique_ptr<stream_side> model_, other_model_, classic_mark_, classic_long_, classic_;
  std::int64_t seed_;
  std::string replay_prefix_;
  std::map<std::string, std::unique_ptr<kind>> kinds_;
  long long cases_ = 0;
};

// ---- The site's files -------------------------------------------------------------

// One export call on a file: the stream opened in `mode` and moved to
// `entry` first.
struct file_call {
  std::string mode = "rb";
  std::int64_t entry = 0;
  enum class kind { lookup, lookup_mode, seek } call = kind::lookup;
  std::string text;  // key or pattern
  std::int32_t start_mode = 0;
};
std::string describe(const file_call &c);
// "rb:0:GetStringItem_mode:1:HEX" (the text in hexadecimal), for --file-call.
std::string file_call_text(const file_call &c);
bool parse_file_call(const std::string &text, file_call &out, std::string &error);

// What a side gives for the call on a fresh stream of the file: its result,
// the destination, the position, the indicators and the next byte.
facts run_file_call(stream_side &side, const std::string &path, const file_call &c);

// The keys a host passes for the file's lines (each line's text up to and
// including its first '=', and its first word; the first line's without a
// byte order mark) and pieces of its lines (from their middle and across
// their ends), within `calls_allowed`.
struct file_inputs {
  std::vector<std::string> keys;
  std::vector<std::string> pieces;
  std::size_t lines = 0;
};
file_inputs inputs_of(const std::string &content, std::size_t calls_allowed);

// Every call of the file on both sides: the differences, labelled.
struct file_comparison {
  std::size_t calls = 0;
  std::size_t differing = 0;
  std::vector<difference> differences;  // the first of each kind, and a few more
  file_inputs inputs;
};
file_comparison compare_file(const std::string &path, const std::string &content, stream_side &ours,
                             stream_side &other, const std::string &replay_prefix,
                             const std::vector<std::string> &modes);
// The one call on both sides: a difference, or none.
std::vector<difference> compare_file_call(const std::string &path, const file_call &c, stream_side &ours,
                                          stream_side &other, const std::string &replay_prefix);

}  // namespace brisalun_check

#endif
