// The differential random test of the three stream exports.  Random files
// (LF and CR LF lines, empty lines, lines of 255 characters and more, NUL,
// 0x1A and 0xFF bytes, byte order marks, sizes up to a few hundred KiB) are
// opened twice the same way (binary or text mode, with the same
// buffering), and random sequences of the caller's own reads, pushed-back
// bytes and seeks interleaved with the exports run on both streams, each
// through one side: the library, a plain character-at-a-time reader written
// from the exports' contracts (the model), or another library.  After every
// step the two must agree: results, the whole destination buffer, the
// end-of-file and error indicators, and the position wherever the runtime
// reports it reliably; the bytes read by the later steps and, at the end,
// everything left in both streams.
//
// The test suite runs it on the library it links against the model; the
// brisalun host's check runs the same cases on the library it loaded, and
// on two libraries side by side.
#ifndef BRISALUN_CHECK_DIFFERENTIAL_H
#define BRISALUN_CHECK_DIFFERENTIAL_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "library_loader.h"
#include "stream_runtime.h"

namespace brisalun_check {

// ---- Cases --------------------------------------------------------------

enum class op {
  read_char,     // fgetc
  push_back,     // ungetc of `number` (0..255), or of the byte last read when negative
  read_line,     // fgets with a buffer of `number` bytes
  read_block,    // fread of `number` bytes
  seek_set,      // fseek(number, SEEK_SET)
  seek_current,  // fseek(number, SEEK_CUR)
  seek_end,      // fseek(number, SEEK_END)
  tell_save,     // ftell into slot `number`
  seek_saved,    // fseek to what ftell put into slot `number`
  set_error,     // fputc on the read-only stream: sets the error indicator
  clear_error,   // clearerr
  lookup,        // GetStringItem(text)
  lookup_mode,   // GetStringItem_mode(text, number)
  pattern_seek,  // Move_File_Pointer_next_string(text, number)
};

struct step {
  op kind;
  std::int64_t number = 0;
  std::string text;  // key or pattern
};

enum class buffering { runtime_default, none, sized, own };

struct test_case {
  std::string content;
  bool text_mode = false;
  buffering buffer = buffering::runtime_default;
  int buffer_size = 0;
  std::vector<step> steps;
};

// What the streams of both sides allow a case to do.
struct case_abilities {
  bool library_streams = true;  // ungetc, fread, setvbuf, fputc, clearerr
  bool text_mode = true;        // "r" as well as "rb" (both sides read it alike)
  bool text_mode_translates = false;
  // Only what the runtime's position reports give alike (two libraries side
  // by side, where each library's report is its runtime's): no pushed-back
  // bytes where the reports disagree then, and in text mode CR LF lines
  // without 0x1A.
  bool positions_exact = false;
};
case_abilities abilities_of(const stream_runtime &a, const stream_runtime &b);
// For two libraries side by side on the runtimes `a` and `b`.
case_abilities side_by_side_abilities(const stream_runtime &a, const stream_runtime &b);

using random_engine = std::mt19937_64;

// The case of number `index` of `seed`: the same on every machine.
test_case make_case(std::int64_t seed, std::int64_t index, const case_abilities &abilities);

// ---- Sides ----------------------------------------------------------------

// One side of the comparison: the three stream exports of a library, or of
// the model, on streams of one supplier.
class stream_side {
 public:
  virtual ~stream_side() = default;
  virtual const stream_runtime &runtime() const = 0;
  virtual const std::string &name() const = 0;
  virtual char *lookup(std::FILE *stream, const char *key, char *value) = 0;
  virtual char *lookup_mode(std::FILE *stream, const char *key, char *value, std::int32_t mode) = 0;
  virtual std::int32_t pattern_seek(std::FILE *stream, const char *pattern, std::int32_t mode) = 0;
};

std::unique_ptr<stream_side> library_side(const brisalun_host::library_exports &exports,
                                          const stream_runtime &runtime, std::string name);

// The model is this library's contract.  With `byte_order_mark` false a
// byte order mark before the first line is text of that line, and with
// `long_patterns` a pattern of more than 256 characters is searched for
// (where this library refuses it at once), as the classic interface and
// the DLL this library replaces have them.
struct model_options {
  bool byte_order_mark = true;
  bool long_patterns = false;
};
std::unique_ptr<stream_side> model_side(const stream_runtime &runtime, model_options options = {});

// ---- Running ----------------------------------------------------------------

struct counts {
  long long cases = 0;
  long long steps = 0;
  long long exports = 0;
  long long text_mode_cases = 0;
  long long content_bytes = 0;
  long long left_open = 0;  // cases whose later steps C leaves open (run_options)
};

// Named fields of one side after a step: ("value", "\"North\" (5 bytes)").
using fields = std::vector<std::pair<std::string, std::string>>;

// The first disagreement, described, and the step it came at
// (steps.size() for the final read of what is left).
struct mismatch {
  std::size_t at_step;
  std::string what;
  // The export or caller's operation of that step ("the rest of the
  // stream" after the last one), what of it differs (result, value,
  // position, end-of-file indicator, error indicator, bytes read), and
  // every field of both sides after it: its result, the destination, the
  // position, both indicators and the next byte.
  std::string call;
  std::vector<std::string> differing;
  fields first_side, second_side;
  // Each step up to that one as it was run: a byte pushed back is named.
  std::vector<std::string> steps_run;
};

struct run_options {
  // Two libraries side by side, rather than one against the model: the
  // position each saves and goes back to is what C leaves open after a
  // push back at 0, and on a runtime whose position reports do not hold
  // (stream_runtime::position_reports_agree) also while any pushed-back
  // byte is unread and on a text-mode stream whose positions are loose;
  // an export called then ends the comparison of the case, as what C or
  // the runtime leaves open.
  bool libraries_side_by_side = false;
};

// Runs the case on two fresh streams of its file, one for each side.
std::optional<mismatch> run_case(const test_case &c, stream_side &first, stream_side &second,
                                 counts *tally = nullptr, run_options options = {});

// A smaller case that still fails (fewer steps, a shorter file, the
// default buffer), within `seconds`.
test_case shrink(test_case c, std::size_t first_failing_step, stream_side &first,
                 stream_side &second, double seconds = 120, run_options options = {},
                 const std::function<bool(const mismatch &)> &same_fault = {});

// A failing case, examined: shrunk, and written to a case file for
// replaying.
struct failure {
  std::int64_t index = -1;  // its number in the seed's run; -1 for a case file
  std::int64_t seed = 0;
  test_case original;
  mismatch first;
  test_case smallest;
  std::optional<mismatch> smallest_failure;
  std::string case_file;  // where the smallest case was written, "" if nowhere
};
failure examine_failure(const test_case &c, const mismatch &first, std::int64_t index,
                        std::int64_t seed, stream_side &a, stream_side &b);
// What the failure report says: the first mismatch, the smallest case
// step by step, and how to replay it.
std::string failure_text(const failure &f);

// Cases `first_index`, `first_index` + 1, ... of `seed`, until `cases` have
// run or `seconds` have passed (0: no time limit), or the first failure.
// `progress` is called about once a second with what has run.
struct random_run {
  counts tally;
  double seconds = 0;
  std::int64_t next_index = 0;
  std::optional<failure> failed;
};
random_run run_random_cases(std::int64_t seed, std::int64_t first_index, std::int64_t cases,
                            double seconds, stream_side &a, stream_side &b,
                            const std::function<void(const random_run &)> &progress = {});


// ---- Describing and replaying ----------------------------------------------

std::string escaped(const std::string &bytes, std::size_t limit = 160);
// The same, and where the bytes are cut short there, with their FNV-1a
// hash: two texts that are the same are different ones.
std::string escaped_exactly(const std::string &bytes, std::size_t limit = 160);
std::string describe(const step &s);
// The step as it was run: a push back of the byte last read names it.
std::string describe_as_run(const step &s, int pushed_back);
std::string describe_setup(const test_case &c);
// A case as a file of lines, and back; read_case_text throws
// std::runtime_error on a text that is not one.
std::string case_text(const test_case &c);
test_case read_case_text(const std::string &text);

}  // namespace brisalun_check

#endif
