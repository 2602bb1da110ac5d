// The table of known answers that the brisalun host's check runs at a site
// (tools/check/known_answers.h): every row holds for the library linked
// into the unit tests, and every stream row for the model of the
// differential test, the check's other reference.  And the labels a
// comparison gives the differences of two libraries on those rows
// (tools/check/comparison.h), with other libraries made here from the
// linked one, each with one export changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "brisalun_dll.h"
#include "comparison.h"
#include "known_answers.h"
#include "linked_exports.h"
#include "record.h"
#include "test_files.h"

namespace {

namespace check = brisalun_check;

bool not_run(const check::facts &f) { return !f.empty() && f.front().first == check::kNotRun; }

TEST(KnownAnswers, EveryRowHoldsForTheLinkedLibrary) {
  const check::stream_runtime runtime = test_files::test_runtime();
  const auto rows = check::known_answers(runtime);
  ASSERT_FALSE(rows.empty());
  RecordProperty("rows", static_cast<int>(rows.size()));
  const auto exports = linked_exports();
  for (const check::known_answer &row : rows) {
    const check::facts got = row.run(exports, runtime);
    if (not_run(got)) {
      // Only what this machine cannot give: sparse files.
      EXPECT_NE(got.front().second.find("sparse"), std::string::npos) << row.name << ": " << got.front().second;
      continue;
    }
    EXPECT_EQ(got, row.expected) << row.function << ": " << row.name << "\n  inputs: " << row.inputs
                                 << "\n  expected: " << check::describe(row.expected)
                                 << "\n  got:      " << check::describe(got);
  }
}

// The model of the random stream operations keeps the same contract: a
// model that took a byte order mark off every line, or compared keys only
// over the first 255 characters, would fail here.
TEST(KnownAnswers, EveryStreamRowHoldsForTheModel) {
  const check::stream_runtime runtime = test_files::test_runtime();
  const auto model = check::model_side(runtime);
  std::size_t stream_rows = 0;
  for (const check::known_answer &row : check::known_answers(runtime)) {
    if (!row.run_on_side || row.kind == check::row_kind::open) continue;
    ++stream_rows;
    const check::facts got = row.run_on_side(*model);
    if (not_run(got)) continue;
    EXPECT_EQ(got, row.expected) << row.function << ": " << row.name << "\n  inputs: " << row.inputs
                                 << "\n  expected: " << check::describe(row.expected)
                                 << "\n  the model: " << check::describe(got);
  }
  EXPECT_GT(stream_rows, 40u);
}

// Every export has rows, popups aside (they wait for a person), and every
// departure names the section of docs/behaviours.md that explains it.
TEST(KnownAnswers, EveryExportHasRowsAndEveryDepartureItsSection) {
  const auto rows = check::known_answers(test_files::test_runtime(), true);
  std::set<std::string> covered;
  for (const check::known_answer &row : rows) {
    covered.insert(row.function);
    if (row.kind == check::row_kind::departure) {
      EXPECT_FALSE(row.docs.title.empty()) << row.name;
      EXPECT_FALSE(row.docs.anchor.empty()) << row.name;
    }
    if (row.kind == check::row_kind::open) EXPECT_FALSE(row.open_reason.empty()) << row.name;
  }
#define BRISALUN_EXPECT_COVERED(name) EXPECT_EQ(covered.count(#name), 1u) << #name;
  BRISALUN_FOR_EACH_EXPORT(BRISALUN_EXPECT_COVERED)
#undef BRISALUN_EXPECT_COVERED
}

// ---- Labels -----------------------------------------------------------------------

// Exports of "another library", each the linked one with one change.
void BRISALUN_CALL trim_leaves_a_space(char *text) {
  const std::size_t before = std::strlen(text);
  VQL_RTrim(text);
  if (std::strlen(text) < before) text[std::strlen(text)] = ' ';
}
void BRISALUN_CALL file_name_of_259(const char *path, char *name) {
  // As the classic 260-byte copy would keep it.
  Extract_Filename_only(path, name);
  const char *slash = std::strrchr(path, '\\');
  const std::string whole = slash != nullptr ? slash + 1 : path;
  if (whole.size() > 259) std::strcpy(name, whole.substr(0, 259).c_str());
}
#if !defined(BRISALUN_ENGINE_STREAMS)
// Leaves the stream's indicators clear, and nothing else changed.
char *BRISALUN_CALL lookup_mode_then_clear(std::FILE *stream, const char *key, char *value,
                                          std::int32_t mode) {
  char *result = GetStringItem_mode(stream, key, value, mode);
  std::clearerr(stream);
  return result;
}
// Finds something on a wide-oriented stream, where C leaves byte input
// undefined.
char *BRISALUN_CALL lookup_reading_wide_streams(std::FILE *stream, const char *key, char *value) {
#if defined(__GLIBC__)
  if (std::fwide(stream, 0) > 0) {
    std::strcpy(value, "wide");
    return value;
  }
#endif
  return GetStringItem(stream, key, value);
}
#endif

struct labelled {
  std::string function, row;
  check::label kind;
};

std::vector<labelled> labels_of(const check::known_answer_comparison &c) {
  std::vector<labelled> out;
  for (const check::difference &d : c.differences) out.push_back({d.function, d.what, d.kind});
  return out;
}

TEST(Comparison, LabelsEachDifferenceByWhichSideKeepsItsContract) {
  const check::stream_runtime runtime = test_files::test_runtime();
  const auto rows = check::known_answers(runtime);
  const auto ours = linked_exports();
  auto other = ours;
  other.VQL_RTrim = &trim_leaves_a_space;
  other.Extract_Filename_only = &file_name_of_259;

  const check::known_answer_comparison c = check::compare_known_answers(rows, ours, runtime, other, runtime);
  std::set<std::string> functions;
  for (const check::difference &d : c.differences) {
    functions.insert(d.function);
    if (d.function == "Extract_Filename_only") {
      // The classic copy's 259 characters: this library's own choice.
      EXPECT_EQ(d.kind, check::label::departs_on_purpose) << d.what;
      EXPECT_EQ(d.docs.anchor, "file-names");
      EXPECT_TRUE(d.expected.empty());
    } else {
      EXPECT_EQ(d.kind, check::label::other_breaks_contract) << d.what;
      EXPECT_FALSE(d.expected.empty()) << d.what;
      EXPECT_EQ(d.this_library, d.expected) << d.what;
    }
  }
  EXPECT_EQ(functions, (std::set<std::string>{"VQL_RTrim", "Extract_Filename_only"}));

  // The same libraries the other way round: this library breaks its
  // contract wherever it differs.
  const check::known_answer_comparison back = check::compare_known_answers(rows, other, runtime, ours, runtime);
  ASSERT_FALSE(back.differences.empty());
  for (const check::difference &d : back.differences) {
    EXPECT_EQ(d.kind, check::label::this_breaks_contract) << d.function << ": " << d.what;
    EXPECT_EQ(d.other_library, d.expected) << d.what;
  }

  // Each row with its outcome on the other library.
  std::size_t same = 0, differs = 0;
  for (const check::row_outcome &o : c.rows) {
    same += o.result == "same" ? 1 : 0;
    differs += o.result == "differs" ? 1 : 0;
  }
  EXPECT_EQ(differs, c.differences.size());
  EXPECT_EQ(same + differs, c.compared);
}

// What C or the runtime leaves open is not compared: the indicators across
// two runtimes, and the rows C leaves open.
#if !defined(BRISALUN_ENGINE_STREAMS)
TEST(Comparison, LeavesOutWhatTheRuntimeLeavesOpen) {
  const check::stream_runtime runtime = test_files::test_runtime();
  const auto rows = check::known_answers(runtime);
  const auto ours = linked_exports();
  auto other = ours;
  other.GetStringItem = &lookup_reading_wide_streams;
  other.GetStringItem_mode = &lookup_mode_then_clear;

  // On one runtime an indicator that the other library clears is a broken
  // contract: the rows that end with the end-of-file or the error
  // indicator set.
  const check::known_answer_comparison one = check::compare_known_answers(rows, ours, runtime, other, runtime);
  std::size_t indicator_rows = 0;
  for (const check::difference &d : one.differences) {
    EXPECT_EQ(d.function, "GetStringItem_mode");
    EXPECT_EQ(d.kind, check::label::other_breaks_contract);
    ++indicator_rows;
  }
  EXPECT_GE(indicator_rows, 2u);

  // A runtime of another name: the indicators are each runtime's own.
  check::stream_runtime elsewhere = runtime;
  elsewhere.name = "another runtime";
  const check::known_answer_comparison two = check::compare_known_answers(rows, ours, runtime, other, elsewhere);
  EXPECT_TRUE(two.differences.empty()) << check::difference_text(two.differences.front());

  // Rows whose outcome C leaves open are never run on the other library.
  std::size_t open_rows = 0;
  for (const check::row_outcome &o : one.rows) {
    if (o.row->kind != check::row_kind::open) continue;
    ++open_rows;
    EXPECT_EQ(o.result, "not compared") << o.row->name;
    EXPECT_TRUE(o.other.empty()) << o.row->name;
  }
#if defined(__GLIBC__)
  EXPECT_GT(open_rows, 0u);
#endif
  for (const check::difference &d : one.differences)
    for (const check::known_answer &row : rows)
      if (row.name == d.what) EXPECT_NE(row.kind, check::row_kind::open) << row.name;
}
#endif

}  // namespace
