// The table of known answers that the brisalun host's check runs at a site
// (tools/check/known_answers.h), run here on the library linked into the
// unit tests: every row must hold on every leg.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "brisalun_dll.h"
#include "known_answers.h"
#include "linked_exports.h"

namespace {

namespace check = brisalun_check;

TEST(KnownAnswers, EveryRowHoldsForTheLinkedLibrary) {
  const check::stream_runtime &runtime = check::own_runtime();
  const auto rows = check::known_answers(runtime.text_mode_translates);
  ASSERT_FALSE(rows.empty());
  RecordProperty("rows", static_cast<int>(rows.size()));
  const auto exports = linked_exports();
  for (const check::known_answer &row : rows) {
    const check::facts got = row.run(exports, runtime);
    EXPECT_EQ(got, row.expected) << row.function << ": " << row.name << "\n  inputs: " << row.inputs
                                 << "\n  expected: " << check::describe(row.expected)
                                 << "\n  got:      " << check::describe(got);
  }
}

// Every export has rows, popups aside (they wait for a person).
TEST(KnownAnswers, EveryExportHasRows) {
  const auto rows = check::known_answers(true, true);
  std::set<std::string> covered;
  for (const check::known_answer &row : rows) covered.insert(row.function);
#define BRISALUN_EXPECT_COVERED(name) EXPECT_EQ(covered.count(#name), 1u) << #name;
  BRISALUN_FOR_EACH_EXPORT(BRISALUN_EXPECT_COVERED)
#undef BRISALUN_EXPECT_COVERED
}

}  // namespace
