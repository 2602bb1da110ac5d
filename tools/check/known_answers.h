// The table of known answers: every export called on inputs whose results
// the library's contract fixes -- main paths, errors and the boundaries
// that matter -- each with what it must give.  The test suite runs it on
// the library it links, and its stream rows on the model of the
// differential test too; the brisalun host's check runs it on the library
// it loaded, and on two libraries side by side.
//
// A row's outcome is a list of facts (the result, the destination's
// content and how many of its bytes were written, the stream's position,
// its indicators and the next byte a caller reads, ...), so that two
// outcomes compare, and print, the same way whatever the export.
//
// Each row says where it stands toward the DLL this library replaces:
//   contract   the classic interface fixes the outcome as the row expects:
//              a library that gives another breaks its contract;
//   departure  this library's own choice, documented in docs/behaviours.md,
//              where the classic interface describes another outcome or
//              leaves it to each build: the DLL it replaces may differ;
//   open       C or the runtime leaves the outcome open: this library's
//              own check runs the row, a comparison leaves it out.
#ifndef BRISALUN_CHECK_KNOWN_ANSWERS_H
#define BRISALUN_CHECK_KNOWN_ANSWERS_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "differential.h"
#include "library_loader.h"
#include "stream_runtime.h"

namespace brisalun_check {

// Named facts in a fixed order: ("value", "\"North\""), ("position", "23").
using facts = fields;
std::string describe(const facts &f);

// A row that cannot run here (no sparse files in the temporary folder, a
// runtime without an error indicator to set) gives this one fact, with the
// reason as its value.
inline const char *const kNotRun = "not run";

enum class row_kind { contract, departure, open };
const char *kind_name(row_kind kind);

// A section of docs/behaviours.md: its heading and its anchor.
struct docs_section {
  std::string title;
  std::string anchor;
};

struct known_answer {
  std::string function;  // the export the row is about
  std::string name;      // what the row checks, short
  std::string inputs;    // the call's inputs, described
  facts expected;
  row_kind kind = row_kind::contract;
  docs_section docs;        // departures: where this library's choice is written down
  std::string open_reason;  // open rows: what C or the runtime leaves open
  // Calls the export of `exports` (streams opened with `runtime`) and
  // tells what came of it.
  std::function<facts(const brisalun_host::library_exports &exports, const stream_runtime &runtime)>
      run;
  // Stream rows: the same on any side of the differential test (a
  // library, or the model); null for the others.
  std::function<facts(stream_side &side)> run_on_side;
};

// Every row for a library whose streams `runtime` opens: rows in text mode
// where its text mode translates line ends, indicator facts where it shows
// them, rows beyond 2 GiB where its positions are 64-bit, the hours at the
// x87's extended precision on 32-bit x86.  Popup rows only with `popups`:
// they wait for a person on Windows.
std::vector<known_answer> known_answers(const stream_runtime &runtime, bool popups = false);

}  // namespace brisalun_check

#endif
