// Differential random test of the three stream exports (the cases, the
// model and the comparison are the brisalun host's check's own, see
// tools/check/differential.h): the library linked here against a plain
// character-at-a-time reader, on this build's streams.
//
// Environment:
//   BRISALUN_DIFFERENTIAL_CASES  how many cases (default below)
//   BRISALUN_DIFFERENTIAL_SEED   the seed of case 0 (default below)
//   BRISALUN_DIFFERENTIAL_REPLAY a case file written by an earlier failure
//                                (or by brisalun check): runs that case alone
// On a mismatch the test shrinks the case (fewer steps, a shorter file, the
// default buffer) while it still fails, prints it, and writes it to a case
// file for BRISALUN_DIFFERENTIAL_REPLAY.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brisalun_dll.h"
#include "differential.h"
#include "linked_exports.h"
#include "streams/stream_io.h"
#include "test_files.h"
#include "vector_forms.h"

#ifndef BRISALUN_DIFFERENTIAL_DEFAULT_CASES
#define BRISALUN_DIFFERENTIAL_DEFAULT_CASES 1200
#endif

namespace {

namespace check = brisalun_check;

std::int64_t environment_number(const char *name, std::int64_t fallback) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoll(value, nullptr, 10) : fallback;
}

// This build's streams.  The engine shows no end-of-file indicator; the
// stand-in engine of the tests shows its own through a control of its own,
// so that the test compares it too.
check::stream_runtime test_runtime() {
  check::stream_runtime runtime = check::own_runtime();
  if (runtime.end_of_file == nullptr)
    runtime.end_of_file = [](std::FILE *f) { return test_files::at_end(f) ? 1 : 0; };
  return runtime;
}

// Where the adapter lends spans, the scanners search them with the pair
// search: the test runs in each of its forms that the processor has.  The
// portable adapter and the engine's lend none (the pattern seek reads a
// character at a time, the lookups a line at a time): once.
std::vector<brisalun::vector_form> forms_to_run() {
  const std::string adapter = brisalun::stream_io::stream_reader::kAdapter;
  if (adapter == "portable" || adapter == "engine") return {brisalun::vector_form_in_use()};
  return vector_forms_here();
}

class StreamDifferential : public in_every_vector_form {};
INSTANTIATE_TEST_SUITE_P(Forms, StreamDifferential, ::testing::ValuesIn(forms_to_run()), vector_form_test_name);

TEST_P(StreamDifferential, RandomCallerOperationsAndExportsAgreeWithAPlainReader) {
  const check::stream_runtime runtime = test_runtime();
  const auto library = check::library_side(linked_exports(), runtime, "the library");
  const auto model = check::model_side(runtime);
  if (const char *replay = std::getenv("BRISALUN_DIFFERENTIAL_REPLAY");
      replay != nullptr && *replay != '\0') {
    const check::test_case c = check::read_case_text(test_files::read_text(replay));
    if (const auto m = check::run_case(c, *library, *model)) {
      const check::failure f = check::examine_failure(c, *m, -1, 0, *library, *model);
      std::printf("%s", check::failure_text(f).c_str());
      FAIL() << "the replayed case " << replay << " fails at step " << m->at_step << ": " << m->what;
    }
    return;
  }
  const std::int64_t cases =
      environment_number("BRISALUN_DIFFERENTIAL_CASES", BRISALUN_DIFFERENTIAL_DEFAULT_CASES);
  const std::int64_t seed = environment_number("BRISALUN_DIFFERENTIAL_SEED", 20261217);
  const check::random_run run = check::run_random_cases(seed, 0, cases, 0, *library, *model);
  if (run.failed) {
    std::printf("%s  replay: BRISALUN_DIFFERENTIAL_REPLAY=%s, or BRISALUN_DIFFERENTIAL_SEED=%lld\n",
                check::failure_text(*run.failed).c_str(), run.failed->case_file.c_str(),
                static_cast<long long>(seed));
    std::fflush(stdout);
    FAIL() << "case " << run.failed->index << " of seed " << seed << " fails at step "
           << run.failed->first.at_step << ": " << run.failed->first.what;
  }
  const check::counts &t = run.tally;
  std::printf("differential (%s, pair search %s): %lld cases (%lld in text mode), %lld steps, "
              "%lld export calls, %lld bytes of files, seed %lld, %d s\n",
              brisalun::stream_io::stream_reader::kAdapter, brisalun::vector_form_name(GetParam()), t.cases,
              t.text_mode_cases, t.steps, t.exports, t.content_bytes, static_cast<long long>(seed),
              static_cast<int>(run.seconds + 0.5));
}

}  // namespace
