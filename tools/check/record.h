// The record of a check that a site files: as JSON (--report, for a
// test-management system: numbers as numbers, every known-answer row with
// its result, every difference an object), and as a summary for a person to
// read and sign (--summary, plain text or HTML): the date, the machine,
// both libraries, every check and every difference, and a signature block.
#ifndef BRISALUN_CHECK_RECORD_H
#define BRISALUN_CHECK_RECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comparison.h"
#include "installation.h"

namespace brisalun_check {

inline const char *const kPassed = "passed";
inline const char *const kFailed = "failed";
inline const char *const kNotChecked = "not checked";

struct check_entry {
  std::string section;  // installation, operation, comparison
  std::string name;
  std::string result;   // passed, failed, not checked
  std::string summary;  // one line
  std::vector<std::string> details;  // each failure, a few lines each
};

struct row_record {
  std::string function, name, inputs, kind;
  std::string result;        // this library: passed, failed, not run
  std::string other_result;  // with --compare: same, differs, not compared, not run, not run on the other
  std::string reason;        // not run: why
};

struct file_record {
  std::string path;
  std::int64_t size = 0;
  std::string sha256_before, sha256_after;
  std::size_t lines = 0, keys = 0, pieces = 0, calls = 0, differing = 0;
};

struct library_record {
  std::string loaded_as;
  library_file file;
  release_hash hash;
  bool hash_checked = false;
};

struct record {
  std::string tool_version;
  std::string operator_name;
  std::string checked_at;  // UTC, ISO 8601
  std::string machine_name, operating_system;
  std::string sha256_provider;
  std::optional<unsigned> x87_control_word;  // 32-bit x86
  library_record tool;     // brisalun itself
  library_record library;
  runtime_module runtime;
  std::optional<library_record> other;  // --compare
  std::string other_streams;            // the runtime its streams are opened with
  std::optional<std::int64_t> seed;
  std::vector<check_entry> entries;
  std::vector<row_record> rows;
  std::vector<difference> differences;
  std::string not_compared;
  std::vector<file_record> files;
  std::vector<std::string> not_run;  // rows that could not run here, and why
  double seconds = 0;
  int exit_status = 0;
  std::string result_line;  // PASSED ... / FAILED ...
  std::string last_line;    // VERIFIED ... / NOT VERIFIED ...

  check_entry &add(const std::string &section, const std::string &name, const std::string &result,
                   const std::string &summary) {
    entries.push_back({section, name, result, summary, {}});
    return entries.back();
  }
};

std::string json_text(const record &r);
// What goes to standard output: the libraries, every check, every
// difference, and the closing lines.
std::string printed_text(const record &r);
// The summary to sign: plain text, or HTML where `html`.
std::string summary_text(const record &r, bool html);

// One difference as a few lines of text.
std::string difference_text(const difference &d);

}  // namespace brisalun_check

#endif
