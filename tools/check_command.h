// brisalun check: the library checked on the machine where it runs, with
// that machine's own C runtime or run-time engine -- its installation,
// the table of known answers, random stream operations against the model
// -- and, with --compare, put side by side with another library (the DLL
// it replaces) on the same inputs and on the site's own files.
#ifndef BRISALUN_TOOLS_CHECK_COMMAND_H
#define BRISALUN_TOOLS_CHECK_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library_loader.h"

namespace brisalun_host {

struct check_options {
  double seconds = 10;                    // of random stream operations
  std::optional<std::int64_t> seed;       // default: from the clock
  std::optional<std::int64_t> case_index;  // only this case of the seed
  std::string report;                     // JSON record, when named
  std::string summary;                    // the record to sign (.html: HTML, else plain text)
  std::string operator_name;              // who ran the check, for the record
  std::string sums;                       // the release's SHA256SUMS
  bool require_hash = false;              // a library not verified is a failure
  std::string compare;                    // the other library's file
  std::string compare_runtime;            // msvcrt, ucrt or engine
  std::vector<std::string> files;         // the site's own files
  std::string file_call;                  // only this call on the files (a replay line's)
  bool popups = false;
};

// Runs the check on `library`; returns the exit status: 0 every check
// passed, and any difference from the other library is a departure on
// purpose (each listed); 1 a check failed or another difference was found;
// 2 bad input (found before the run); 3 the other library cannot be loaded
// or lacks an export.
int run_check(const loaded_library &library, const check_options &options);

}  // namespace brisalun_host

#endif
