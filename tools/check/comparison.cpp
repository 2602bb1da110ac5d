/*
 * Runs the same inputs through two libraries and turns disagreements into labelled differences.
 * The inputs come from three places: table rows with an expected outcome, failing random cases
 * handed in one at a time, and calls built from a file's own lines. Random cases and file calls
 * are labelled by running them again against models; this library is checked first, so it gets the
 * label when both sides are off. Outcomes of rows and file calls are ordered lists of named facts.
 * Only random_differences keeps state between calls: add() gathers cases, then kinds() reports
 * them.
 */
#include "comparison.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace brisalun_check {

// These texts are also the first part of the keys that group differences into kinds, so two labels
// sharing a text would be merged there.
const char *label_text(label l) {
  switch (l) {
    case label::other_breaks_contract:
      return "other library breaks its contract";
    case label::this_breaks_contract:
      return "this library breaks its contract";
    case label::departs_on_purpose:
      break;
  }
  return "departs on purpose";
}

namespace {

const docs_section kByteOrderMark{"A byte order mark before the first line",
                                  "a-byte-order-mark-before-the-first-line"};
const docs_section kPatternSeek{"Pattern seek", "pattern-seek"};

// Goes by the ending of the fact's name, so "end-of-file indicator" and "error indicator" both
// match. The length test comes first because size() - 9 would wrap around on a shorter name.
bool is_indicator(const std::string &fact) {
  return fact.size() >= 9 && (fact.compare(fact.size() - 9, 9, "indicator") == 0);
}

// Facts without the indicators, which are each runtime's own.
facts without_indicators(const facts &f) {
  facts out;
  for (const auto &fact : f)
    if (!is_indicator(fact.first)) out.push_back(fact);
  return out;
}

// Only the first fact is looked at, so a row that did not run has to put kNotRun at the front. An
// empty list counts as run.
bool not_run(const facts &f) { return !f.empty() && f.front().first == kNotRun; }

}  // namespace

std::string what_is_not_compared(const stream_runtime &a, const stream_runtime &b) {
  std::string out =
      "Not compared, as C or the runtime leaves them open: an export's outcome once a byte pushed "
      "back at offset 0 is unread (each library saves and goes back to the position its runtime "
      "reports, which C leaves open there), and on Windows' runtimes also while any pushed-back "
      "byte is unread and in text mode on a file with a bare LF or 0x1A (their reports do not "
      "hold there, and a seek back fails differently through fseek and _fseeki64); positions "
      "while a pushed-back byte is unread; rows whose outcome C leaves open (byte input on a "
      "wide-oriented stream); the popups' look (with --popups they run, and only their return is "
      "compared).";
  // A runtime is known by its name alone, here and in the comparisons below: equal names mean one
  // runtime, and the indicators are then compared too.
  if (a.name != b.name)
    out += " Two runtimes (" + a.name + ", " + b.name +
           "): the end-of-file and error indicators and text mode, which are each runtime's own; the "
           "random operations are in binary mode, and the caller only reads, seeks and asks for positions.";
  return out;
}

// ---- Known answers ------------------------------------------------------------

known_answer_comparison compare_known_answers(const std::vector<known_answer> &rows,
                                              const brisalun_host::library_exports &a,
                                              const stream_runtime &ra,
                                              const brisalun_host::library_exports &b,
                                              const stream_runtime &rb,
                                              const std::set<std::string> &not_on_other) {
  known_answer_comparison out;
  const bool one_runtime = ra.name == rb.name;
  for (const known_answer &row : rows) {
    row_outcome outcome;
    // The outcome points into the caller's `rows`, so that vector must outlive the result and must
    // not be resized meanwhile.
    outcome.row = &row;
    if (row.kind == row_kind::open) {
      outcome.result = "not compared";
      out.rows.push_back(outcome);
      continue;
    }
    // Tested before either library is called, since the call itself is what has to be avoided for
    // these exports.
    if (not_on_other.count(row.function) != 0) {
      outcome.result = "not run on the other";
      out.rows.push_back(outcome);
      continue;
    }
    facts ours = row.run(a, ra), theirs = row.run(b, rb), expected = row.expected;
    // One side that did not run is enough to drop the row from the count. The other library's
    // facts are kept even when this library was the one that did not run.
    if (not_run(ours) || not_run(theirs)) {
      outcome.result = "not run";
      outcome.other = theirs;
      out.rows.push_back(outcome);
      continue;
    }
    // All three lists are filtered alike. Leaving the indicators in `expected` alone would make
    // this library look wrong on a row that lists them.
    if (!one_runtime) {
      ours = without_indicators(ours);
      theirs = without_indicators(theirs);
      expected = without_indicators(expected);
    }
    ++out.compared;
    outcome.other = theirs;
    outcome.result = ours == theirs ? "same" : "differs";
    out.rows.push_back(outcome);
    // Equal outcomes end here, before `expected` is consulted: it serves to label a difference,
    // not to find one.
    if (ours == theirs) continue;
    difference d;
    d.source = "known answers";
    d.function = row.function;
    d.what = row.name;
    d.inputs = row.inputs;
    d.this_library = ours;
    d.other_library = theirs;
    // This library is held to the row first. If the row expects 5, this library gives 4 and the
    // other 6, the label is that this library breaks its contract, even on a departure row. Past
    // this test this library gave what was expected, so the row's kind decides between a departure
    // and a fault of the other.
    if (ours != expected) {
      d.kind = label::this_breaks_contract;
      d.expected = expected;
    } else if (row.kind == row_kind::departure) {
      d.kind = label::departs_on_purpose;
      d.docs = row.docs;
    } else {
      d.kind = label::other_breaks_contract;
      d.expected = expected;
    }
    out.differences.push_back(std::move(d));
  }
  return out;
}

// ---- Random stream operations --------------------------------------------------

struct random_differences::kind {
  difference first;       // labelled, from the smallest case so far
  test_case smallest;
  // The number that the replay line passes as --case, so it has to change together with
  // `smallest`.
  std::int64_t index = 0;
  mismatch failure;
};

// Both sides are held by reference and must outlive this object. Of the two model options, the
// first is false where the byte order mark counts as text, and the second is true where long
// patterns are searched for. The model of this library runs on its own runtime, the other four on
// the other library's.
random_differences::random_differences(stream_side &ours, stream_side &other, std::int64_t seed,
                                       std::string replay_prefix)
    : ours_(ours), other_(other), model_(model_side(ours.runtime())),
      other_model_(model_side(other.runtime())),
      classic_mark_(model_side(other.runtime(), model_options{false, false})),
      classic_long_(model_side(other.runtime(), model_options{true, true})),
      classic_(model_side(other.runtime(), model_options{false, true})), seed_(seed),
      replay_prefix_(std::move(replay_prefix)) {}

// Defined here, where `kind` is complete: the header only declares it, and the unique_ptr members
// in the map need the full type to delete it.
random_differences::~random_differences() = default;

namespace {

const run_options kSideBySide{true};

// Joins label, call and differing fields with "|". The fields go in as they are ordered in the
// mismatch, so the same fields in another order would make another kind.
std::string kind_key(label l, const mismatch &m) {
  std::string key = std::string(label_text(l)) + "|" + m.call;
  for (const std::string &field : m.differing) key += "|" + field;
  return key;
}

std::string what_differs(const mismatch &m) {
  std::string out;
  for (const std::string &field : m.differing) out += (out.empty() ? "" : ", ") + field;
  return out;
}

}  // namespace

// Finds the label by running the whole case again, up to five times, and stopping at the first
// explanation that fits. The order of the tests therefore decides the label when several would
// fit.
difference random_differences::labelled(const test_case &c, const mismatch &m) {
  difference d;
  d.source = "random stream operations";
  d.function = m.call;
  d.what = what_differs(m) + (m.differing.size() == 1 ? " differs" : " differ");
  d.this_library = m.first_side;
  d.other_library = m.second_side;
  d.steps = m.steps_run;
  // The step index may lie past the last step; `s` is then null and the pattern test below is
  // skipped.
  const step *s = m.at_step < c.steps.size() ? &c.steps[m.at_step] : nullptr;
  // This library against its contract.
  if (const auto own = run_case(c, ours_, *model_, nullptr, kSideBySide); own && own->at_step <= m.at_step) {
    // Only a break at or before the step where the libraries parted counts. If they parted at step
    // 5, a break at 3 or 5 lands here and one at 7 does not. The model ran as the second side, so
    // its facts are the expected ones, taken from the step of that break.
    d.kind = label::this_breaks_contract;
    d.expected = own->second_side;
    return d;
  }
  // A pattern longer than 256 characters: left to each build.
  if (s != nullptr && s->kind == op::pattern_seek && s->text.size() > 256) {
    // A pattern of exactly 256 characters is not caught here and goes on to the models; one of 257
    // stops here.
    d.kind = label::departs_on_purpose;
    d.docs = kPatternSeek;
    return d;
  }
  // The other library against the classic interface: its byte order mark
  // is text of the first line, and its long patterns are searched for.
  // Where the other library does as one of these models does, the
  // difference is that departure (which may show only steps later: a
  // search read to the end and went back, where this library did not
  // read).
  const auto agrees = [&](stream_side &classic) {
    // Agreement is needed only up to the step in question: no mismatch at all, or a first one
    // after m.at_step, both count as agreeing.
    const auto parted = run_case(c, other_, classic, nullptr, kSideBySide);
    return !(parted && parted->at_step <= m.at_step);
  };
  if (agrees(*classic_long_)) {
    d.kind = label::departs_on_purpose;
    d.docs = kPatternSeek;
    return d;
  }
  if (agrees(*classic_mark_)) {
    d.kind = label::departs_on_purpose;
    d.docs = kByteOrderMark;
    return d;
  }
  // Both departures together are tried last, so the combined note appears only when neither
  // explains the case alone. The result is kept, rather than passed through agrees(), because its
  // facts may be needed below.
  const auto classic = run_case(c, other_, *classic_, nullptr, kSideBySide);
  if (!(classic && classic->at_step <= m.at_step)) {
    d.kind = label::departs_on_purpose;
    d.docs = kByteOrderMark;
    d.note = "(and a pattern of more than 256 characters: docs/behaviours.md#pattern-seek)";
    return d;
  }
  d.kind = label::other_breaks_contract;
  const auto against_contract = run_case(c, other_, *other_model_, nullptr, kSideBySide);
  // `classic` holds a mismatch here, since the test above returned otherwise. Its facts are used
  // only if it parted at the very step being reported. If it parted earlier, the contract model's
  // facts stand in, and if that model never parted from the other library the expected outcome
  // stays empty.
  d.expected = classic->at_step == m.at_step ? classic->second_side
               : against_contract                ? against_contract->second_side
                                                 : facts{};
  return d;
}

void random_differences::add(const test_case &c, std::int64_t index, const mismatch &m) {
  ++cases_;
  difference d = labelled(c, m);
  const std::string key = kind_key(d.kind, m);
  // A key seen for the first time gives a null slot, which is how a new kind is recognised below.
  auto &slot = kinds_[key];
  // One step weighs as much as 64 bytes of content. A case of 100 bytes and 3 steps measures 292,
  // and so counts as smaller than one of 200 bytes and 2 steps, at 328.
  const auto size = [](const test_case &t) { return t.content.size() + 64 * t.steps.size(); };
  if (slot == nullptr) {
    slot = std::make_unique<kind>();
    slot->first = std::move(d);
    // A fresh difference starts with a count of 1, so it is cleared here and the increment at the
    // end counts this case once.
    slot->first.count = 0;
    slot->smallest = c;
    slot->index = index;
    slot->failure = m;
  } else if (size(c) < size(slot->smallest)) {
    // The new difference would overwrite the running count, so that is carried across. A case of
    // equal size does not replace the earlier one.
    const long long count = slot->first.count;
    slot->first = std::move(d);
    slot->first.count = count;
    slot->smallest = c;
    slot->index = index;
    slot->failure = m;
  }
  ++slot->first.count;
}

std::vector<difference> random_differences::kinds(double seconds) {
  std::vector<difference> out;
  // The time is shared evenly: 10 seconds over 4 kinds gives 2.5 each. With no kinds the division
  // is avoided.
  const double each = kinds_.empty() ? 0 : seconds / static_cast<double>(kinds_.size());
  for (auto &[key, k] : kinds_) {
    // Works on a copy, so the stored kinds keep their counts and cases, and more cases can be
    // added afterwards.
    difference d = k->first;
    d.inputs = describe_setup(k->smallest) + ", file " + escaped(k->smallest.content, 160);
    // Names the stored case, not the shrunk one, since seed and index can only bring back a case
    // as it was generated.
    d.replay = replay_prefix_ + " --seed " + std::to_string(seed_) + " --case " + std::to_string(k->index);
    // The smallest form of the same difference that shrinking finds.
    const mismatch &m = k->failure;
    // A shrunk case must still fail in the same call and in the same fields. The label is not
    // worked out again, so the one from the stored case stands.
    const auto same = [&m](const mismatch &other) {
      return other.call == m.call && other.differing == m.differing;
    };
    // Shares of 0.05 seconds or less skip shrinking: 1 second over 25 kinds leaves 0.04 each, and
    // no kind is shrunk.
    if (each > 0.05) {
      const test_case small = shrink(k->smallest, m.at_step, ours_, other_, each, kSideBySide, same);
      // The shrunk case is run once more to get its own steps and failing step; the stored
      // mismatch describes the larger case.
      if (const auto again = run_case(small, ours_, other_, nullptr, kSideBySide)) {
        std::string note = "shrunk: " + describe_setup(small) + ", file " + escaped(small.content, 160);
        for (std::size_t i = 0; i < again->steps_run.size(); ++i)
          note += "\n  " + std::to_string(i) + ": " + again->steps_run[i];
        note += "\n  differs at step " + std::to_string(again->at_step) + ": " + again->what;
        d.note = note;
      }
    }
    out.push_back(std::move(d));
  }
  // The departures first, then by how often they came.
  std::stable_sort(out.begin(), out.end(), [](const difference &x, const difference &y) {
    // Relies on the order of the enumerators in `label`. Kinds that tie on label and count stay in
    // the map's key order, as the sort is stable.
    if (x.kind != y.kind) return x.kind < y.kind;
    return x.count > y.count;
  });
  return out;
}

// ---- The site's files -------------------------------------------------------------

namespace {

// These names also go into the replay text, and parse_file_call accepts exactly these three, so
// the two must change together.
const char *call_name(file_call::kind k) {
  switch (k) {
    case file_call::kind::lookup_mode:
      return "GetStringItem_mode";
    case file_call::kind::seek:
      return "Move_File_Pointer_next_string";
    case file_call::kind::lookup:
      break;
  }
  return "GetStringItem";
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte such as 0xEF held in a signed char would be negative and
  // index before the table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::string describe(const file_call &c) {
  // The start mode is printed only for the two calls that take one.
  std::string out = std::string(call_name(c.call)) + "(" + escaped(c.text, 60);
  if (c.call != file_call::kind::lookup) out += ", " + std::to_string(c.start_mode);
  return out + ") on the file opened \"" + c.mode + "\" at offset " + std::to_string(c.entry);
}

namespace {

// A call on a file, shorter, for a difference's first line.
std::string short_description(const file_call &c) {
  std::string out = std::string(call_name(c.call)) + "(" + escaped(c.text, 40);
  if (c.call != file_call::kind::lookup) out += ", " + std::to_string(c.start_mode);
  return out + ") from offset " + std::to_string(c.entry) + " (\"" + c.mode + "\")";
}

}  // namespace

// The text goes in as hexadecimal so that a colon or line feed in it cannot upset the splitting.
// Key "A=" at offset 0 with start mode 1 gives rb:0:GetStringItem_mode:1:413d. An empty text is
// written as "-".
std::string file_call_text(const file_call &c) {
  return c.mode + ":" + std::to_string(c.entry) + ":" + call_name(c.call) + ":" +
         std::to_string(c.start_mode) + ":" + (c.text.empty() ? "-" : hex(c.text));
}

bool parse_file_call(const std::string &text, file_call &out, std::string &error) {
  std::vector<std::string> parts;
  // Splits at each colon and keeps empty parts, so a trailing colon adds a part and fails the
  // count of five.
  for (std::size_t at = 0;;) {
    const std::size_t colon = text.find(':', at);
    parts.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  // Set before any check, so that each early return carries it; it is cleared on success. On
  // failure `out` may already be partly filled in.
  error = "--file-call wants MODE:OFFSET:EXPORT:START_MODE:HEX (as a difference's replay line gives it), not '" +
          text + "'";
  if (parts.size() != 5 || (parts[0] != "rb" && parts[0] != "r")) return false;
  out.mode = parts[0];
  char *end = nullptr;
  out.entry = std::strtoll(parts[1].c_str(), &end, 10);
  // strtoll stops at once on an empty string and leaves `end` at its terminator, which would pass
  // for a complete number, hence the separate test for empty.
  if (parts[1].empty() || *end != '\0' || out.entry < 0) return false;
  if (parts[2] == "GetStringItem") out.call = file_call::kind::lookup;
  else if (parts[2] == "GetStringItem_mode") out.call = file_call::kind::lookup_mode;
  else if (parts[2] == "Move_File_Pointer_next_string") out.call = file_call::kind::seek;
  else return false;
  const long mode = std::strtol(parts[3].c_str(), &end, 10);
  if (parts[3].empty() || *end != '\0') return false;
  out.start_mode = static_cast<std::int32_t>(mode);
  out.text.clear();
  if (parts[4] != "-") {
    if (parts[4].size() % 2 != 0) return false;
    for (std::size_t i = 0; i < parts[4].size(); i += 2) {
      const std::string pair = parts[4].substr(i, 2);
      const long byte = std::strtol(pair.c_str(), &end, 16);
      if (*end != '\0') return false;
      out.text += static_cast<char>(byte);
    }
  }
  error.clear();
  return true;
}

facts run_file_call(stream_side &side, const std::string &path, const file_call &c) {
  const stream_runtime &runtime = side.runtime();
  const runtime_stream stream(runtime, path, c.mode.c_str());
  // A failed open is itself a fact, so two sides that both fail to open the file compare as equal.
  if (!stream) return {{"error", "cannot open it \"" + c.mode + "\""}};
  std::FILE *f = stream.get();
  runtime.seek(f, c.entry, SEEK_SET);
  facts out;
  if (c.call == file_call::kind::seek) {
    out.emplace_back("result", std::to_string(side.pattern_seek(f, c.text.c_str(), c.start_mode)));
  } else {
    // Filled with a known byte so that what the call wrote can be told from what it left alone.
    // After "abc" and its terminator, the scan back from the end stops at 4 bytes written.
    std::string value(256, '\x5A');
    char *got = c.call == file_call::kind::lookup
                    ? side.lookup(f, c.text.c_str(), value.data())
                    : side.lookup_mode(f, c.text.c_str(), value.data(), c.start_mode);
    // The address itself would differ from run to run, so only whether it is the destination is
    // recorded.
    out.emplace_back("result", got == value.data() ? "the destination" : "another address");
    // The whole destination, up to the last byte written.
    std::size_t n = value.size();
    while (n > 0 && value[n - 1] == '\x5A') --n;
    // Cut at the first zero byte; if there is none, the whole written part is shown.
    out.emplace_back("value", escaped_exactly(value.substr(0, value.find('\0')), 120));
    out.emplace_back("bytes written", std::to_string(n));
  }
  // Position and indicators are read before the next byte is fetched, because that read moves the
  // position and can set the end-of-file indicator.
  out.emplace_back("position", std::to_string(runtime.tell(f)));
  // A runtime may come without this function; the fact is then left out of the list rather than
  // given a made-up value.
  if (runtime.end_of_file != nullptr)
    out.emplace_back("end-of-file indicator", runtime.end_of_file(f) != 0 ? "1" : "0");
  if (runtime.error != nullptr) out.emplace_back("error indicator", runtime.error(f) != 0 ? "1" : "0");
  const int next = runtime.get_char(f);
  out.emplace_back("next byte", next == EOF ? "EOF" : std::to_string(next));
  return out;
}

file_inputs inputs_of(const std::string &content, std::size_t calls_allowed) {
  file_inputs in;
  std::set<std::string> keys, pieces;
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // start, length without the line feed
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    lines.emplace_back(at, end - at);
    at = end + 1;
  }
  in.lines = lines.size();
  // Takes every n-th line to spread the inputs over the whole file: 10000 lines with 2000 calls
  // allowed gives every 10th line. The inner maximum prevents a division by zero when fewer than 2
  // calls are allowed.
  const std::size_t every =
      std::max<std::size_t>(1, lines.size() / std::max<std::size_t>(1, calls_allowed / 2));
  for (std::size_t i = 0; i < lines.size(); i += every) {
    std::string line = content.substr(lines[i].first, std::min<std::size_t>(lines[i].second, 255));
    // A host passes the first line's key as it reads in an editor, without
    // the byte order mark before it.
    if (i == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    // Keys reach the exports as C strings, so anything after a zero byte would not be seen.
    const std::string text = line.substr(0, line.find('\0'));
    // "Name x=5" gives the keys "Name x=" and "Name". A line that starts with "=" gives just "=",
    // as its first word is empty.
    const auto equals = text.find('=');
    if (equals != std::string::npos) keys.insert(text.substr(0, equals + 1));
    const auto word_end = text.find_first_of(" \t\r=");
    const std::string word = text.substr(0, word_end);
    if (!word.empty()) keys.insert(word);
    // A piece from the line's middle, and one across its end.
    if (text.size() >= 4)
      pieces.insert(text.substr(text.size() / 3, std::min<std::size_t>(24, text.size() / 2)));
    const std::size_t next = lines[i].first + lines[i].second;
    // Holds only when something follows the line feed. The piece then has up to 6 bytes before it,
    // the line feed, and up to 5 after: "abcdefgh", line feed, "ijklmnop" gives "cdefgh", line
    // feed, "ijklm".
    if (next + 1 < content.size()) {
      const std::size_t from = next >= 6 ? next - 6 : 0;
      std::string across = content.substr(from, 12);
      across = across.substr(0, across.find('\0'));
      if (across.size() > 1) pieces.insert(across);
    }
  }
  in.keys.assign(keys.begin(), keys.end());
  in.pieces.assign(pieces.begin(), pieces.end());
  // The stride rounds down and one line can give two keys, so the set can still be too large. Sets
  // are sorted, so the cut keeps the first keys in byte order, not in file order.
  if (in.keys.size() > calls_allowed / 2) in.keys.resize(calls_allowed / 2);
  if (in.pieces.size() > calls_allowed / 2) in.pieces.resize(calls_allowed / 2);
  return in;
}

namespace {

// A call that differs on the two sides, labelled with the models: this
// library against its contract, the other against the classic interface.
difference labelled_file_difference(const std::string &path, const file_call &c, const facts &ours,
                                    const facts &theirs, stream_side &ours_side, stream_side &other_side,
                                    const std::string &replay_prefix) {
  difference d;
  d.source = "file " + path;
  d.function = call_name(c.call);
  d.what = short_description(c);
  d.inputs = describe(c);
  d.this_library = ours;
  d.other_library = theirs;
  d.replay = replay_prefix + " --files " + path + " --file-call " + file_call_text(c);
  const auto model = model_side(ours_side.runtime());
  const facts contract = run_file_call(*model, path, c);
  if (ours != contract) {
    d.kind = label::this_breaks_contract;
    d.expected = contract;
    return d;
  }
  // Settled before the classic model is run, so a long pattern is put down to the pattern seek
  // whatever that model would give.
  if (c.call == file_call::kind::seek && c.text.size() > 256) {
    d.kind = label::departs_on_purpose;
    d.docs = kPatternSeek;
    return d;
  }
  const auto classic = model_side(other_side.runtime(), model_options{false, true});
  const facts classic_outcome = run_file_call(*classic, path, c);
  if (theirs == classic_outcome) {
    d.kind = label::departs_on_purpose;
    d.docs = kByteOrderMark;
    return d;
  }
  d.kind = label::other_breaks_contract;
  d.expected = classic_outcome;
  return d;
}

facts comparable(const facts &f, bool one_runtime) { return one_runtime ? f : without_indicators(f); }

}  // namespace

// Does for one given call what compare_file does for each of its own, which lets a replay line
// reproduce a single difference. Equal outcomes give an empty vector.
std::vector<difference> compare_file_call(const std::string &path, const file_call &c, stream_side &ours,
                                          stream_side &other, const std::string &replay_prefix) {
  const bool one_runtime = ours.runtime().name == other.runtime().name;
  const facts a = comparable(run_file_call(ours, path, c), one_runtime);
  const facts b = comparable(run_file_call(other, path, c), one_runtime);
  if (a == b) return {};
  return {labelled_file_difference(path, c, a, b, ours, other, replay_prefix)};
}

file_comparison compare_file(const std::string &path, const std::string &content, stream_side &ours,
                             stream_side &other, const std::string &replay_prefix,
                             const std::vector<std::string> &modes) {
  file_comparison out;
  // Each call may read the whole file: the calls stay within about 256 MiB
  // of reading per mode.
  constexpr std::size_t kReadBudget = std::size_t{256} << 20;
  // A 1 MiB file gets 256, so up to 128 keys and 128 pieces. A 100 KiB file would get 2621 and is
  // held to 2000; a 64 MiB file would get 4 and is raised to 16. An empty file is treated as one
  // byte to avoid dividing by zero.
  const std::size_t allowed =
      std::clamp<std::size_t>(kReadBudget / std::max<std::size_t>(content.size(), 1), 16, 2000);
  out.inputs = inputs_of(content, allowed);
  const bool one_runtime = ours.runtime().name == other.runtime().name;
  std::set<std::string> kinds_listed;
  // Returns this library's facts, so the walk along a key's lines follows this library's
  // positions, even where the other went elsewhere.
  const auto both = [&](const file_call &c) {
    const facts a = comparable(run_file_call(ours, path, c), one_runtime);
    const facts b = comparable(run_file_call(other, path, c), one_runtime);
    ++out.calls;
    if (a != b) {
      ++out.differing;
      // Every kind (label, export, what differs) once, and up to 40 in all.
      difference d = labelled_file_difference(path, c, a, b, ours, other, replay_prefix);
      std::string key = std::string(label_text(d.kind)) + d.function;
      for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) key += "|" + a[i].first;
      // The insert stands first so that the kind is recorded either way. A new kind is listed
      // however long the list is; the limit of 40 holds back only repeats of kinds already listed.
      if (kinds_listed.insert(key).second || out.differences.size() < 40) out.differences.push_back(std::move(d));
    }
    return a;
  };
  const auto position_of = [](const facts &f) -> std::int64_t {
    for (const auto &fact : f)
      if (fact.first == "position") return std::strtoll(fact.second.c_str(), nullptr, 10);
    // Happens when the file could not be opened, as that outcome holds only an error fact. The
    // negative value ends the walk below.
    return -1;
  };
  for (const std::string &mode : modes) {
    for (const std::string &key : out.inputs.keys) {
      both({mode, 0, file_call::kind::lookup, key, 0});
      // Every line with the key, in file order.
      std::int64_t at = 0;
      // Bounds the walk for a key found on very many lines: with the plain lookup above, one key
      // takes at most 33 calls per mode.
      for (int step = 0; step < 32; ++step) {
        const std::int32_t start_mode = step == 0 ? 0 : 1;
        const facts o = both({mode, at, file_call::kind::lookup_mode, key, start_mode});
        const std::int64_t now = position_of(o);
        // A position that no longer moves ends the walk: after 40, 90, 90 it stops at the third
        // call. The first call is exempt, so a lookup that stays at offset 0 is still followed by
        // one with start mode 1.
        if (now < 0 || (now == at && step > 0)) break;
        at = now;
      }
    }
    // Pattern seeks from the beginning and from positions along the file
    // (byte offsets in binary mode; in text mode the beginning only).
    for (const std::string &piece : out.inputs.pieces) {
      both({mode, 0, file_call::kind::seek, piece, 0});
      if (mode != "rb") continue;
      // For a file of 1000 bytes the seeks start at 250, 500 and 750. The size is widened to 64
      // bits before it is multiplied.
      for (int k = 1; k <= 3; ++k)
        both({mode, static_cast<std::int64_t>(content.size()) * k / 4, file_call::kind::seek, piece, 1});
    }
  }
  return out;
}

}  // namespace brisalun_check
