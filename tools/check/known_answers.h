// The table of known answers: every export called on inputs whose results
// the library's contract fixes -- main paths, errors and the boundaries
// that matter -- each with what it must give.  The test suite runs it on
// the library it links; the brisalun host's check runs it on the library
// it loaded, and on two libraries side by side.
//
// A row's outcome is a list of facts (the result, the destination's
// content and how many of its bytes were written, the stream's position
// and the next byte a caller reads, ...), so that two outcomes compare,
// and print, the same way whatever the export.
#ifndef BRISALUN_CHECK_KNOWN_ANSWERS_H
#define BRISALUN_CHECK_KNOWN_ANSWERS_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "library_loader.h"
#include "stream_runtime.h"

namespace brisalun_check {

// Named facts in a fixed order: ("value", "\"North\""), ("position", "23").
using facts = std::vector<std::pair<std::string, std::string>>;
std::string describe(const facts &f);

struct known_answer {
  std::string function;  // the export the row is about
  std::string name;      // what the row checks, short
  std::string inputs;    // the call's inputs, described
  facts expected;
  // False for a row where this library departs, on purpose, from what
  // the DLL it replaces may do (a byte order mark) or where the contract
  // leaves the outcome to each build: a comparison leaves it out.
  bool compared = true;
  // Calls the export of `exports` (streams opened with `runtime`) and
  // tells what came of it.
  std::function<facts(const brisalun_host::library_exports &exports, const stream_runtime &runtime)>
      run;
};

// Every row; rows in text mode with `text_mode` (for a runtime whose text
// mode translates line ends).  Popup rows only with `popups`: they wait
// for a person on Windows.
std::vector<known_answer> known_answers(bool text_mode, bool popups = false);

}  // namespace brisalun_check

#endif
