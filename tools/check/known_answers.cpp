/*
 * Builds a table of library calls whose right outcome is written down beforehand. A row holds its
 * inputs as text, the expected facts (pairs of a name and a value) and a closure that makes the
 * call and returns the facts it saw under the same names and in the same order. known_answers()
 * notes in a `table` what the runtime can do, lets one function per family append rows, and hands
 * the rows over. Stream rows share stream_row, which derives both the expected facts and the
 * closure from one list of calls. Marking a row as a departure changes the row appended last, so
 * it must follow directly.
 */
#include "known_answers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>

#include "differential.h"

namespace brisalun_check {

// Joins the pairs in their order, as "result 1, position 14"; an empty list gives "".
std::string describe(const facts &f) {
  std::string out;
  for (const auto &[name, value] : f) {
    if (!out.empty()) out += ", ";
    out += name + " " + value;
  }
  return out;
}

namespace {

using brisalun_host::library_exports;

constexpr char kFill = '\x5A';  // what a destination holds before the call

std::string shown(const std::string &bytes) { return escaped_exactly(bytes, 80); }

// Makes values comparable as text. 17 significant digits tell any two different doubles apart, so
// equal text means an equal number. NaN and zero are written by hand, with their sign, because the
// spelling of NaN differs between C runtimes and because rows below depend on telling -0 from 0.
std::string number(double d) {
  if (std::isnan(d)) return std::signbit(d) ? "-nan" : "nan";
  if (d == 0.0) return std::signbit(d) ? "-0" : "0";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", d);
  return text;
}

// How many bytes of a destination the call wrote: up to the last one that
// no longer holds the fill byte.
std::size_t written(const char *bytes, std::size_t size) {
  // Counting from the end works because a string's terminator is never the fill byte: "1" and two
  // NUL bytes in an array of 0x5A count as 3. Bytes beyond the terminator that the call touched
  // are counted too, which a comparison of the strings would not show.
  std::size_t n = size;
  while (n > 0 && bytes[n - 1] == kFill) --n;
  return n;
}

// The length of the string in `bytes`, or `size` where no NUL ends it.
std::size_t terminated_length(const char *bytes, std::size_t size) {
  std::size_t n = 0;
  while (n < size && bytes[n] != '\0') ++n;
  return n;
}

// Reads through the runtime's own function, since a FILE belongs to the runtime that opened it.
// The read moves the stream and can set its end-of-file indicator, so it comes after the position
// and the indicators have been taken.
std::string next_byte(const stream_runtime &runtime, std::FILE *f) {
  const int c = runtime.get_char(f);
  return c == EOF ? "EOF" : std::to_string(c);
}

// ---- Streams ---------------------------------------------------------------

enum class call_kind { lookup, lookup_mode, seek };

// A plain lookup has no start mode; its initializer leaves `mode` at 0, and neither the call nor
// its description uses it.
struct stream_call {
  call_kind kind;
  std::string text;       // key or pattern
  std::int32_t mode = 0;  // start mode
};

// Facts of one lookup that found `value` (or nothing, "" with `found`
// false) and left the stream at `position`.  A found value is copied with
// the rest of its piece and its terminator, the line feed then replaced:
// `line_feed` tells whether the piece ended with one.
facts lookup_facts(const std::string &value, bool found, bool line_feed, std::int64_t position) {
  // With a line feed two NUL bytes follow the value, one in place of the line feed and the old
  // terminator: the value "1" from "alpha=1\n" writes 3 bytes. Without one it writes 2, and a miss
  // writes just the terminator, 1 byte.
  const std::size_t bytes = !found ? 1 : value.size() + (line_feed ? 2 : 1);
  return {{"result", "the destination"},
          {"value", shown(value)},
          {"bytes written", std::to_string(bytes)},
          {"position", std::to_string(position)}};
}

// The names and their order must stay those that the closure in stream_row gives for a seek.
facts seek_facts(int result, std::int64_t position) {
  return {{"result", std::to_string(result)}, {"position", std::to_string(position)}};
}

// Numbers the facts of each call when there are several, and adds the byte
// that a caller reads next.
facts calls_then_next(std::vector<facts> calls, const std::string &next) {
  // One call keeps plain names such as "position"; with two or more they become "call 1 position",
  // "call 2 position". Expected and observed facts both pass through here, so the numbering cannot
  // differ between them.
  facts all;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    for (auto &fact : calls[i])
      all.emplace_back(calls.size() > 1 ? "call " + std::to_string(i + 1) + " " + fact.first
                                        : fact.first,
                       fact.second);
  }
  all.emplace_back("next byte", next);
  return all;
}

// Predicts what get_char returns at a byte offset of the file. The cast to unsigned char matters:
// byte 0xFF must give 255 and not -1, the usual value of EOF. In text mode the position must not
// lie on a carriage return, since a translating runtime would deliver the line feed there.
std::string next_of(const std::string &content, std::int64_t position) {
  return position < static_cast<std::int64_t>(content.size())
             ? std::to_string(static_cast<unsigned char>(content[static_cast<std::size_t>(position)]))
             : "EOF";
}

// Writes the calls as a reader would type them, joined by "; ", for the row's inputs. A new call
// kind needs its case here and in stream_row's closure.
std::string call_inputs(const std::vector<stream_call> &calls) {
  std::string out;
  for (const stream_call &c : calls) {
    if (!out.empty()) out += "; ";
    switch (c.kind) {
      case call_kind::lookup:
        out += "GetStringItem(" + shown(c.text) + ")";
        break;
      case call_kind::lookup_mode:
        out += "GetStringItem_mode(" + shown(c.text) + ", " + std::to_string(c.mode) + ")";
        break;
      case call_kind::seek:
        out += "Move_File_Pointer_next_string(" + shown(c.text) + ", " + std::to_string(c.mode) + ")";
        break;
    }
  }
  return out;
}

// What a table is built for: the streams of one runtime.
struct table {
  std::vector<known_answer> rows;
  bool text_mode = false;       // its text mode translates line ends
  bool shows_end = false;       // feof
  bool shows_error = false;     // ferror
  bool sets_error = false;      // fputc on a stream opened for reading
  bool positions64 = false;     // 64-bit positions
  std::string runtime_name;
};

// How a stream row's stream is made ready before its calls, and the
// indicators it expects after them.
struct stream_extras {
  bool set_error = false;    // the error indicator set first, as a failed write sets it
  bool read_to_end = false;  // everything read first, so that the end-of-file indicator is set
  bool wide = false;         // a wide-oriented stream (glibc)
  std::string end_of_file = "0";
  std::string error = "0";
};

// Makes a row whose stream is opened, placed at `entry`, and given to the calls one after another,
// each going on from where the last one left the stream. `expected_calls` holds the facts of each
// call in that order, and `last_position` is where the stream must stand after the last; the
// expected next byte is looked up in `content` from it.
known_answer stream_row(const table &t, const std::string &function, const std::string &name,
                        const std::string &content, bool text_mode, std::int64_t entry,
                        std::vector<stream_call> calls, std::vector<facts> expected_calls,
                        std::int64_t last_position, stream_extras extras = {}) {
  known_answer row;
  row.function = function;
  row.name = name + (text_mode ? " (text mode)" : "");
  row.inputs = "file " + shown(content) + " opened \"" + (text_mode ? "r" : "rb") +
               "\" at offset " + std::to_string(entry) +
               (extras.read_to_end ? ", read to its end" : "") +
               (extras.set_error ? ", its error indicator set" : "") +
               (extras.wide ? ", wide-oriented" : "") + ": " + call_inputs(calls);
  row.expected = calls_then_next(std::move(expected_calls), next_of(content, last_position));
  // The indicators, where the runtime shows them, before the next byte.
  const bool shows_end = t.shows_end, shows_error = t.shows_error;
  // "next byte" is the last fact, and the indicators go in before it. The place is turned into an
  // index because the first insertion invalidates the iterator; the increment puts the error
  // indicator after the end-of-file indicator, the order in which the closure reports them.
  const auto at = row.expected.end() - 1;
  std::size_t next = static_cast<std::size_t>(at - row.expected.begin());
  if (shows_end) row.expected.insert(row.expected.begin() + static_cast<std::ptrdiff_t>(next++),
                                     {"end-of-file indicator", extras.end_of_file});
  if (shows_error) row.expected.insert(row.expected.begin() + static_cast<std::ptrdiff_t>(next),
                                       {"error indicator", extras.error});
  // Everything is captured by value, the two flags included: the closure runs after this function
  // has returned and after the table `t` is gone. It takes a stream_side instead of the library
  // itself, so the same steps can be run on whatever stands behind that interface.
  row.run_on_side = [content, text_mode, entry, calls, extras, shows_end, shows_error](stream_side &side) {
    const stream_runtime &runtime = side.runtime();
    // Without put_char the indicator cannot be set, and the row would then fail for a reason that
    // has nothing to do with the library. It reports itself as not run.
    if (extras.set_error && runtime.put_char == nullptr)
      return facts{{kNotRun, runtime.name + " has no way to set the error indicator"}};
    // Declared before the stream, so it is destroyed after it: the file object outlives the open
    // stream.
    const scratch_file file(content, "brisalun-check");
    const runtime_stream stream(runtime, file.path(), text_mode ? "r" : "rb");
    if (!stream) return facts{{"error", "the file could not be opened"}};
    std::FILE *f = stream.get();
#if defined(__GLIBC__)
    // The orientation is fixed by the first input or output on a stream, so it must be chosen
    // before anything is read.
    if (extras.wide) std::fwide(f, 1);
#endif
    // A row with `read_to_end` starts from the beginning and gets its position from reading, so
    // its `entry` must be the content's length: 8 for "A=1\nB=2\n".
    runtime.seek(f, extras.read_to_end ? 0 : entry, SEEK_SET);
    if (extras.read_to_end)
      while (runtime.get_char(f) != EOF) {
      }
    // The stream was opened for reading, so the write fails and sets the error indicator. It comes
    // after the seek and the reading, directly before the calls under test.
    if (extras.set_error) runtime.put_char('x', f);
    std::vector<facts> got;
    for (const stream_call &c : calls) {
      if (c.kind == call_kind::seek) {
        const std::int32_t result = side.pattern_seek(f, c.text.c_str(), c.mode);
        got.push_back({{"result", std::to_string(result)}, {"position", std::to_string(runtime.tell(f))}});
        continue;
      }
      char value[256];
      // The fill byte marks what the call left alone; without it written() could not tell how far
      // the call wrote.
      std::memset(value, kFill, sizeof value);
      char *result = c.kind == call_kind::lookup ? side.lookup(f, c.text.c_str(), value)
                                                 : side.lookup_mode(f, c.text.c_str(), value, c.mode);
      // The address itself changes from run to run, so the fact says only whether the call
      // returned the array it was given.
      got.push_back({{"result", result == value ? "the destination" : "another address"},
                     {"value", shown(std::string(value, terminated_length(value, sizeof value)))},
                     {"bytes written", std::to_string(written(value, sizeof value))},
                     {"position", std::to_string(runtime.tell(f))}});
    }
    // The placeholder "next byte" is taken off again, because the indicators have to be read
    // before the real one is: reading at the end of the file would set the end-of-file indicator.
    facts out = calls_then_next(std::move(got), "");
    out.pop_back();
    if (shows_end)
      out.emplace_back("end-of-file indicator", runtime.end_of_file == nullptr ? "not shown"
                                                : runtime.end_of_file(f) != 0 ? "1" : "0");
    if (shows_error)
      out.emplace_back("error indicator", runtime.error == nullptr ? "not shown"
                                          : runtime.error(f) != 0 ? "1" : "0");
#if defined(__GLIBC__)
    if (extras.wide) {
      // Read as a wide-oriented stream is read.
      const wint_t c = std::fgetwc(f);
      // get_char is not used here, since byte input on a wide-oriented stream is undefined. For
      // the ASCII text of such a row the wide character has the same number as the byte.
      out.emplace_back("next byte", c == WEOF ? "EOF" : std::to_string(c));
      return out;
    }
#endif
    out.emplace_back("next byte", next_byte(runtime, f));
    return out;
  };
  // Takes a copy of the other closure and no reference to `row`, which is moved into the table
  // after this function returns.
  row.run = [run_on_side = row.run_on_side](const library_exports &lib, const stream_runtime &runtime) {
    const auto side = library_side(lib, runtime, "the library");
    return run_on_side(*side);
  };
  return row;
}

// Adds the rows for GetStringItem and GetStringItem_mode. It is called for binary mode, and again
// for text mode where the runtime translates line ends; the second time it stops after the rows
// that make sense with CR LF.
void add_lookup_rows(table &t, bool text_mode) {
  std::vector<known_answer> &rows = t.rows;
  // Lines end in CR LF in text mode, where a translating runtime delivers
  // them as LF; positions stay byte offsets of the file.
  const std::string eol = text_mode ? "\r\n" : "\n";
  // The length of a line end in the file, 1 or 2. Positions below are written with it, so that one
  // formula holds for both modes.
  const std::int64_t e = static_cast<std::int64_t>(eol.size());
  const std::string station = "alpha=1" + eol + "beta=two words \t " + eol + "GAMMA=3" + eol +
                              "gamma=x" + eol + " gamma=indented" + eol + "Delta=" + eol +
                              "alphabet=abc" + eol + "key=last";
  // "alpha=1" and its line end take 7 + e bytes, so this is the third letter of "beta".
  // GetStringItem searches the whole stream and must put it back, so these rows expect this same
  // position after a hit and after a miss; lines before it must still be found.
  const std::int64_t entry = 9 + e;  // inside the second line
  struct found_row {
    const char *name;
    const char *key;
    const char *value;  // "" and found false: no line begins with the key
    bool found;
    bool line_feed;
  };
  // The first line that begins with the key wins, and nothing is skipped or folded: "alpha" finds
  // "alpha=1" with the value "=1", long before "alphabet=abc". The row without a line feed expects
  // one byte less, since only the terminator follows "last".
  const found_row station_rows[] = {
      {"a key on the first line", "alpha=", "1", true, true},
      {"blanks and tabs stay in the value", "beta=", "two words \t ", true, true},
      {"the separator belongs to the value when the key lacks it", "beta", "=two words \t ", true, true},
      {"case matters", "gamma=", "x", true, true},
      {"a leading blank is part of the key", " gamma=", "indented", true, true},
      {"a key that is a whole line gives the empty value", "Delta=", "", true, true},
      {"a key that begins a longer name matches that earlier line", "alpha", "=1", true, true},
      {"the last line without a line feed", "key=", "last", true, false},
      {"the empty key gives the first line", "", "alpha=1", true, true},
      {"a missing key gives the empty string", "missing=", "", false, false},
      {"the key in another case is missing", "ALPHA=", "", false, false},
  };
  for (const found_row &r : station_rows) {
    rows.push_back(stream_row(t, "GetStringItem", r.name, station, text_mode, entry,
                              {{call_kind::lookup, r.key}},
                              {lookup_facts(r.value, r.found, r.line_feed, entry)}, entry));
  }

  // Stepping through a repeated key: three lines carry it.
  const std::string repeated = "STATION=north" + eol + "SENSOR=temp" + eol + "X=1" + eol +
                               "SENSOR=wind" + eol + "SENSOR=rain" + eol + "END=1" + eol;
  // Each is the offset after the line that carries the value: 26, 42 and 54 with line feeds, 28,
  // 46 and 59 with CR LF. The first is 13 + 11 characters and two line ends.
  const std::int64_t after_temp = 13 + 11 + 2 * e, after_wind = after_temp + 3 + 11 + 2 * e,
                     after_rain = after_wind + 11 + e;
  // The entry position is behind the first two matches. Mode 0 must therefore go back to the
  // beginning to find "temp", while 1, 5 and -1, all nonzero, go on from the line found before.
  // The last call misses and must leave the stream where the third one put it.
  rows.push_back(stream_row(
      t, "GetStringItem_mode", "stepping through a repeated key, then past its last line", repeated,
      text_mode, after_wind,
      {{call_kind::lookup_mode, "SENSOR=", 0}, {call_kind::lookup_mode, "SENSOR=", 1},
       {call_kind::lookup_mode, "SENSOR=", 5}, {call_kind::lookup_mode, "SENSOR=", -1}},
      {lookup_facts("temp", true, true, after_temp), lookup_facts("wind", true, true, after_wind),
       lookup_facts("rain", true, true, after_rain), lookup_facts("", false, false, after_rain)},
      after_rain));
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "start mode 0 finds a line before the entry position", repeated,
                            text_mode, after_wind, {{call_kind::lookup_mode, "STATION=", 0}},
                            {lookup_facts("north", true, true, 13 + e)}, 13 + e));
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "a miss in start mode 0 goes back to the entry position, not the beginning",
                            repeated, text_mode, after_wind,
                            {{call_kind::lookup_mode, "ABSENT=", 0}},
                            {lookup_facts("", false, false, after_wind)}, after_wind));
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "a nonzero mode searches from the current position only", repeated,
                            text_mode, after_wind, {{call_kind::lookup_mode, "STATION=", 1}},
                            {lookup_facts("", false, false, after_wind)}, after_wind));
  // The entry at offset 2 skips "xx", so the rest "SENSOR=mid" begins with the key although the
  // line does not. The stream then stands at 12 + e, after that line.
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "from the middle of a line, its rest is tested as a line",
                            "xxSENSOR=mid" + eol + "SENSOR=next" + eol, text_mode, 2,
                            {{call_kind::lookup_mode, "SENSOR=", 1}},
                            {lookup_facts("mid", true, true, 12 + e)}, 12 + e));
  if (text_mode) return;  // the rest holds bytes that only binary mode keeps

  // In binary mode just the line feed is replaced. The value is the 5 bytes "crlf\r", and 7 bytes
  // are written.
  rows.push_back(stream_row(t, "GetStringItem", "a carriage return before the line feed stays",
                            "dos=crlf\r\nnext=1\n", false, 0, {{call_kind::lookup, "dos="}},
                            {lookup_facts("crlf\r", true, true, 0)}, 0));
  // The empty key matches any piece, but an empty stream has none, so this counts as a miss.
  rows.push_back(stream_row(t, "GetStringItem", "an empty stream gives the empty string", "", false, 0,
                            {{call_kind::lookup, ""}}, {lookup_facts("", false, false, 0)}, 0));
  // The length 24 is given because the string holds NUL bytes, at the first of which a plain
  // literal would end. The value stops at the NUL after "2", before any line feed, so the row
  // expects 2 bytes written and no replaced line feed.
  rows.push_back(stream_row(t, "GetStringItem",
                            "a NUL byte within the key's length never matches; after it, it ends the value",
                            std::string("ke\0y=1\nkey=2\0tail\nkey=3\n", 24), false, 0,
                            {{call_kind::lookup, "key="}}, {lookup_facts("2", true, false, 0)}, 0));
  // Pieces of at most 255 characters.
  const std::string long_line = "LONG=" + std::string(250, 'a') + "LONG=" + std::string(40, 'b');
  // The first piece is "LONG=" and 250 letters, 255 in all. The second begins with "LONG=" again,
  // so it matches as if it were a line: 45 characters and the line feed take the stream from 255
  // to 301.
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "a line of 300 characters: its first piece, then the rest as a piece of its own",
                            long_line + "\n", false, 0,
                            {{call_kind::lookup_mode, "LONG=", 0}, {call_kind::lookup_mode, "LONG=", 1}},
                            {lookup_facts(std::string(250, 'a'), true, false, 255),
                             lookup_facts(std::string(40, 'b'), true, true, 301)},
                            301));
  // The 255 dashes fill the first piece, so "KEY=" stands at the start of the second and is found
  // before the real line "KEY=second".
  rows.push_back(stream_row(t, "GetStringItem",
                            "a line that matches through its second piece",
                            std::string(255, '-') + "KEY=" + std::string(41, 'w') + "\nKEY=second\n",
                            false, 0, {{call_kind::lookup, "KEY="}},
                            {lookup_facts(std::string(41, 'w'), true, true, 0)}, 0));
  // The line feed no longer fits into the first piece and is read as a piece of its own. With the
  // empty key it matches: an empty value, two NUL bytes written, position 256. The third call then
  // reads "next" and its line feed, up to 261.
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "a line of 255 characters is two pieces, the second its line feed alone",
                            std::string(255, 'z') + "\nnext\n", false, 0,
                            {{call_kind::lookup_mode, "", 0}, {call_kind::lookup_mode, "", 1},
                             {call_kind::lookup_mode, "", 1}},
                            {lookup_facts(std::string(255, 'z'), true, false, 255),
                             lookup_facts("", true, true, 256), lookup_facts("next", true, true, 261)},
                            261));
  // "K" and 254 letters fill the piece, so its line feed stays unread: the position is 255 and the
  // next byte is 10.
  rows.push_back(stream_row(t, "GetStringItem_mode", "a value of 254 characters, the longest of its key",
                            "K" + std::string(254, 'v') + "\nK=2\n", false, 0,
                            {{call_kind::lookup_mode, "K", 0}},
                            {lookup_facts(std::string(254, 'v'), true, false, 255)}, 255));
  // The key uses up the whole piece, so the value is empty although the line goes on. No line feed
  // was in the piece, so one byte is written.
  rows.push_back(stream_row(t, "GetStringItem", "a key of 255 characters matches a first piece that is the key",
                            std::string(400, 'a') + "\n", false, 0,
                            {{call_kind::lookup, std::string(255, 'a')}},
                            {lookup_facts("", true, false, 0)}, 0));
  // A piece has at most 255 characters, so a key of 256 cannot fit into one.
  rows.push_back(stream_row(t, "GetStringItem", "a key of 256 characters never matches",
                            std::string(400, 'a') + "\n", false, 0,
                            {{call_kind::lookup, std::string(256, 'a')}},
                            {lookup_facts("", false, false, 0)}, 0));
  // A key of 256 characters whose first 255 are a first piece: a lookup
  // that compared only 255 of them would take that piece, and the stream
  // would stay after it.
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "a key of 256 characters never matches, not even a piece of its first 255",
                            std::string(256, 'a') + "tail\nnext\n", false, 0,
                            {{call_kind::lookup_mode, std::string(256, 'a'), 0}},
                            {lookup_facts("", false, false, 0)}, 0));
  // Reading "B=" runs into the end of the file, and a hit in GetStringItem_mode is not followed by
  // a seek back. The end-of-file indicator therefore stays set, unlike in the rows where the
  // stream is put back.
  rows.push_back(stream_row(t, "GetStringItem_mode", "the last line is exactly the key", "A=1\nB=", false, 0,
                            {{call_kind::lookup_mode, "B=", 0}}, {lookup_facts("", true, false, 6)}, 6,
                            {.end_of_file = "1"}));
  // The literals are split because a hexadecimal escape takes every hexadecimal digit after it:
  // "\x1AB" would be one escape, not 0x1A and the letter B. The lines take 8, 7 and 7 bytes, which
  // gives the positions 15 and 22.
  rows.push_back(stream_row(t, "GetStringItem_mode", "bytes 0x1A and 0xFF are ordinary in keys and values",
                            "A\x1A" "B END\nK=\xFF\x1A\xFF" "v\n\xFF=last\n", false, 0,
                            {{call_kind::lookup_mode, "K=", 0}, {call_kind::lookup_mode, "\xFF=", 1}},
                            {lookup_facts("\xFF\x1A\xFF" "v", true, true, 15),
                             lookup_facts("last", true, true, 22)},
                            22));
  // A byte order mark is text of the first line for the classic
  // interface; this library takes it off a lookup's first piece.
  const std::string mark = "\xEF\xBB\xBF";
  const docs_section mark_docs{"A byte order mark before the first line",
                               "a-byte-order-mark-before-the-first-line"};
  // Marks the row appended last as a departure, so it must be called right after the push_back it
  // belongs to.
  const auto departure = [&rows](const docs_section &docs) {
    rows.back().kind = row_kind::departure;
    rows.back().docs = docs;
  };
  // The mark's 3 bytes are not part of the match but still count in positions: 3 + 19 characters +
  // the line feed make 23.
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "a byte order mark before the first line's key",
                            mark + "STATION=North Ridge\nX=1\n", false, 9,
                            {{call_kind::lookup_mode, "STATION=", 0}},
                            {lookup_facts("North Ridge", true, true, 23)}, 23));
  departure(mark_docs);
  rows.push_back(stream_row(t, "GetStringItem",
                            "a byte order mark before the first line's key, the stream elsewhere",
                            mark + "STATION=North Ridge\nX=1\n", false, 23,
                            {{call_kind::lookup, "STATION="}},
                            {lookup_facts("North Ridge", true, true, 23)}, 23));
  departure(mark_docs);
  // The mark is taken off because the search begins at the start of the file, not because the mode
  // is 0.
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "a byte order mark before the first line's key, start mode 1 at offset 0",
                            mark + "STATION=North Ridge\nX=1\n", false, 0,
                            {{call_kind::lookup_mode, "STATION=", 1}},
                            {lookup_facts("North Ridge", true, true, 23)}, 23));
  departure(mark_docs);
  // The mark is gone from the piece before the comparison, so a key that includes it cannot match
  // the first line. On a later line the same key matches, as a row below shows.
  rows.push_back(stream_row(t, "GetStringItem",
                            "a key that holds the byte order mark does not match the first line",
                            mark + "STATION=North Ridge\nX=1\n", false, 0,
                            {{call_kind::lookup, mark + "STATION="}},
                            {lookup_facts("", false, false, 0)}, 0));
  departure(mark_docs);
  // The mark uses 3 of the first piece's 255 bytes, leaving "K=" and 250 letters. The second call
  // reads the remaining two letters and the line feed up to 258, finds no key there, and takes
  // "K=2", which ends at 262.
  rows.push_back(stream_row(t, "GetStringItem_mode",
                            "a byte order mark and a line of 254 characters: the first piece holds 252 of them",
                            mark + "K=" + std::string(252, 'v') + "\nK=2\n", false, 0,
                            {{call_kind::lookup_mode, "K=", 0}, {call_kind::lookup_mode, "K=", 1}},
                            {lookup_facts(std::string(250, 'v'), true, false, 255),
                             lookup_facts("2", true, true, 262)},
                            262));
  departure(mark_docs);
  // Anywhere but before the first line the mark is text, for both.
  rows.push_back(stream_row(t, "GetStringItem", "a byte order mark at the start of a later line is text of that line",
                            "A=1\n" + mark + "STATION=North Ridge\n", false, 0,
                            {{call_kind::lookup, "STATION="}, {call_kind::lookup, mark + "STATION="}},
                            {lookup_facts("", false, false, 0), lookup_facts("North Ridge", true, true, 0)}, 0));
  rows.push_back(stream_row(t, "GetStringItem", "two bytes of a byte order mark are text",
                            "\xEF\xBB" "STATION=x\n", false, 0,
                            {{call_kind::lookup, "STATION="}}, {lookup_facts("", false, false, 0)}, 0));

  // A seek back clears the end-of-file indicator, as C's fseek clears it,
  // and keeps the error indicator.
  if (t.sets_error) {
    // The search reads to the end before it gives up, which sets the end-of-file indicator; the
    // seek back to offset 2 must clear it. The default "0" for that indicator is what the row
    // checks, together with the error indicator that must remain "1".
    rows.push_back(stream_row(t, "GetStringItem_mode",
                              "a miss read to the end clears the end-of-file indicator and keeps the error indicator",
                              "A=1\nB=2\n", false, 2, {{call_kind::lookup_mode, "Z=", 1}},
                              {lookup_facts("", false, false, 2)}, 2, {.set_error = true, .error = "1"}));
    // The stream has been read to its end, so the end-of-file indicator is set when the call
    // begins. After the seek back to offset 8 it must be clear, although the next read gives EOF
    // again.
    rows.push_back(stream_row(t, "GetStringItem",
                              "at the end, with the error indicator set: the seek back clears only the end-of-file indicator",
                              "A=1\nB=2\n", false, 8, {{call_kind::lookup, "B="}},
                              {lookup_facts("2", true, true, 8)}, 8,
                              {.set_error = true, .read_to_end = true, .error = "1"}));
    rows.push_back(stream_row(t, "Move_File_Pointer_next_string",
                              "a miss with the error indicator set clears the end-of-file indicator and keeps the error indicator",
                              "abc abc", false, 3, {{call_kind::seek, "xyz", 0}},
                              {seek_facts(0, 3)}, 3, {.set_error = true, .error = "1"}));
  }
#if defined(__GLIBC__)
  // Byte input on a wide-oriented stream is undefined in C; this library
  // finds such a stream empty and leaves it as it is.
  if (t.runtime_name == "glibc") {
    rows.push_back(stream_row(t, "GetStringItem", "a wide-oriented stream is found empty and left as it is",
                              "A=1\n", false, 0, {{call_kind::lookup, "A="}},
                              {lookup_facts("", false, false, 0)}, 0, {.wide = true}));
    // The kind is `open`, with a reason, since the C standard prescribes no outcome that the row
    // could be held to.
    rows.back().kind = row_kind::open;
    rows.back().open_reason = "C leaves byte input on a wide-oriented stream undefined";
  }
#endif
}

// Adds the rows for Move_File_Pointer_next_string. The result is 1 with the stream directly after
// the occurrence, or 0 with the stream back at its entry position. Several rows aim at a search
// that reads byte by byte and, after a partial match breaks, must know how much of it still
// counts.
void add_seek_rows(table &t, bool text_mode) {
  std::vector<known_answer> &rows = t.rows;
  const std::string eol = text_mode ? "\r\n" : "\n";
  // Supplies the table, the function's name and the mode to stream_row. These rows use no extras,
  // so their indicators are expected to be clear.
  const auto row = [&t, &rows, text_mode](const std::string &name, const std::string &content,
                                      std::int64_t entry, std::vector<stream_call> calls,
                                      std::vector<facts> expected, std::int64_t last) {
    rows.push_back(stream_row(t, "Move_File_Pointer_next_string", name, content, text_mode, entry,
                              std::move(calls), std::move(expected), last));
  };
  const std::int64_t e = static_cast<std::int64_t>(eol.size());
  // Across the refills of a C runtime's 4096-byte buffer and of larger ones.
  // (Text mode delivers each CR LF of the file as the LF of the pattern.)
  for (const std::int64_t at : {4090, 16380}) {
    // The filler has a line end every 60 bytes. Line ends and the mark replace as many bytes as
    // they occupy, so the length stays 20000 and `at` stays the mark's offset.
    std::string content(20000, '.');
    for (std::size_t i = 0; i < content.size(); i += 60) content.replace(i, eol.size(), eol);
    const std::string in_file = "[MARK" + eol + "ER]";
    content.replace(static_cast<std::size_t>(at), in_file.size(), in_file);
    const std::int64_t after = at + static_cast<std::int64_t>(in_file.size());
    // In binary mode the mark covers offsets 4090 to 4098 or 16380 to 16388, so it straddles 4096
    // or 16384. The pattern is written with a bare line feed in both modes, while `after` counts
    // the bytes in the file.
    row("a pattern across a buffer refill at offset " + std::to_string(at), content, 0,
        {{call_kind::seek, "[MARK\nER]", 1}}, {seek_facts(1, after)}, after);
  }
  // 10 characters, the line end and "sec" put the stream at 14 with line feeds and at 15 with CR
  // LF.
  row("a pattern that spans a line end", "first line" + eol + "second line" + eol, 0,
      {{call_kind::seek, "line\nsec", 0}}, {seek_facts(1, 13 + e)}, 13 + e);
  if (text_mode) return;

  // After "aa" the third "a" breaks the match, but the last two letters are still a start of the
  // pattern. A search that began anew after the break would miss the occurrence at offset 1.
  row("the occurrence that begins inside a broken partial match (aab in aaab)", "aaab", 0,
      {{call_kind::seek, "aab", 0}}, {seek_facts(1, 4)}, 4);
  row("no occurrence (aab in aaxab): back at the entry position", "aaxab", 2,
      {{call_kind::seek, "aab", 0}}, {seek_facts(0, 2)}, 2);
  // "aba" is followed by "a" instead of "b"; one letter of the partial match still counts, and the
  // occurrence begins at offset 3 and ends at 7.
  row("abab in abaabab", "abaabab", 0, {{call_kind::seek, "abab", 1}}, {seek_facts(1, 7)}, 7);
  // After a hit the search starts from nothing at the byte behind it, so the occurrences end at 2
  // and 4 and the one in the middle is not reported. The third call finds no bytes left and stays
  // at 4.
  row("aa three times in aaaa: occurrences do not overlap", "aaaa", 0,
      {{call_kind::seek, "aa", 1}, {call_kind::seek, "aa", 1}, {call_kind::seek, "aa", 1}},
      {seek_facts(1, 2), seek_facts(1, 4), seek_facts(0, 4)}, 4);
  row("start mode 0 finds an occurrence before the entry position", "[M] x [M] y", 8,
      {{call_kind::seek, "[M]", 0}}, {seek_facts(1, 3)}, 3);
  row("start mode 0 without an occurrence goes back to the entry position", "abc abc", 5,
      {{call_kind::seek, "xyz", 0}}, {seek_facts(0, 5)}, 5);
  // From offset 2 the first "[M]" is already begun, so the second one is found, ending at 9. The
  // value -1 must not be taken for mode 0, which would find the first one again.
  row("any nonzero mode searches from the current position", "[M] x [M] y", 2,
      {{call_kind::seek, "[M]", 5}, {call_kind::seek, "[M]", -1}}, {seek_facts(1, 9), seek_facts(0, 9)}, 9);
  row("a pattern that ends the stream", "abc END", 0, {{call_kind::seek, "END", 0}}, {seek_facts(1, 7)}, 7);
  row("a stream at its end", "abc", 3, {{call_kind::seek, "c", 1}}, {seek_facts(0, 3)}, 3);
  // Guards against reading 0xFF as a signed character, where it would equal the usual EOF and end
  // the search early.
  row("a byte 0xFF is an ordinary byte", "x\xFF\xFFy\xFFz", 0, {{call_kind::seek, "\xFFz", 0}},
      {seek_facts(1, 6)}, 6);
  // The length is given because of the NUL inside. That byte must neither end the search nor be
  // passed over, which would join "ab" with what follows.
  row("a NUL byte breaks a partial match", std::string("ab\0abc", 6), 0,
      {{call_kind::seek, "abc", 0}}, {seek_facts(1, 6)}, 6);
  row("case matters", "KEY Key", 0, {{call_kind::seek, "Key", 0}}, {seek_facts(1, 7)}, 7);
  // After 255 letters "p" another "p" arrives 45 times, and each time the partial match must
  // shrink by a single letter. The "q" then completes it at 301. This is also a pattern of 256
  // characters that is still accepted.
  row("a pattern of 256 characters", std::string(300, 'p') + "q", 0,
      {{call_kind::seek, std::string(255, 'p') + "q", 0}}, {seek_facts(1, 301)}, 301);
  row("the empty pattern is never found", "abc", 1, {{call_kind::seek, "", 0}}, {seek_facts(0, 1)}, 1);
  // Longer patterns are refused at once, where the classic interface leaves
  // them to each build.  No character of this one repeats its start within
  // the first 90, and the stream holds it whole.
  std::string long_pattern;
  // Runs through the 90 characters from "!" to "z" again and again until there are 300, so the
  // pattern has no line feed in it.
  for (int i = 0; long_pattern.size() < 300; ++i) long_pattern += static_cast<char>('!' + i % 90);
  row("a pattern of 300 characters is refused", "\n\n" + long_pattern + "\ntail", 0,
      {{call_kind::seek, long_pattern, 1}}, {seek_facts(0, 0)}, 0);
  // Set by hand on the row just appended; the title and anchor name the section of the behaviours
  // document that explains it.
  rows.back().kind = row_kind::departure;
  rows.back().docs = {"Pattern seek", "pattern-seek"};
}

// ---- Strings ------------------------------------------------------------------

// The bytes of a caller's array after a trim: the string's own bytes and
// its terminator, which the trims rewrite in place.
// An export that takes one string, as a member of the table.
using string_export = decltype(&library_exports::VQL_Trim);

// The expected value is the whole array as the trim leaves it, not just the string: old bytes
// behind the new terminator are compared too, so a trim that clears or moves more than it should
// is noticed.
known_answer trim_row(const std::string &function, string_export trim,
                      const std::string &name, const std::string &input, const std::string &expected) {
  known_answer row;
  row.function = function;
  row.name = name;
  row.inputs = shown(input);
  row.expected = {{"bytes", shown(expected)}};
  row.run = [trim, input](const library_exports &lib, const stream_runtime &) {
    // The closure works on a fresh copy, so a row can be run more than once. The terminator is
    // added as a byte of its own and removed again before the comparison, which leaves as many
    // bytes as the input had.
    std::string bytes = input + '\0';
    (lib.*trim)(bytes.data());
    bytes.pop_back();  // the input's own bytes, as the trim left them
    return facts{{"bytes", shown(bytes)}};
  };
  return row;
}

// Crosses the four trims with the same inputs. The order of `trims` must match that of the
// pointers in `expected` below: all, left, right, both.
void add_trim_rows(table &t) {
  std::vector<known_answer> &rows = t.rows;
  const struct {
    const char *function;
    string_export trim;
  } trims[] = {{"VQL_All_Trim", &library_exports::VQL_All_Trim},
               {"VQL_LTrim", &library_exports::VQL_LTrim},
               {"VQL_RTrim", &library_exports::VQL_RTrim},
               {"VQL_Trim", &library_exports::VQL_Trim}};
  struct trim_case {
    const char *name;
    std::string input;
    std::string all, left, right, both;  // the input's bytes afterwards, per export
  };
  // One NUL byte as a string, since a NUL inside a plain literal would end it there.
  const std::string z(1, '\0');
  // For "  a b  " the left trim moves "a b  " to the front and puts a NUL at index 5, leaving the
  // old blank at 6. The right trim overwrites the trailing blanks with NUL bytes. VQL_Trim's bytes
  // are those of the left trim followed by the right one, hence three NUL bytes and a blank.
  const trim_case cases[] = {
      {"spaces before, between and after", "  a b  ", "ab" + z + " b  ", "a b  " + z + " ",
       "  a b" + z + z, "a b" + z + z + z + " "},
      {"a run of two spaces between words", " a  b ", "ab" + z + " b ", "a  b " + z,
       " a  b" + z, "a  b" + z + z},
      {"spaces only", "   ", z + "  ", z + "  ", z + z + z, z + "  "},
      {"the empty string", "", "", "", "", ""},
      {"tabs, line ends and 0xA0 are not spaces", "\tx\t\r\n\xA0", "\tx\t\r\n\xA0",
       "\tx\t\r\n\xA0", "\tx\t\r\n\xA0", "\tx\t\r\n\xA0"},
  };
  for (const trim_case &c : cases) {
    const std::string *expected[] = {&c.all, &c.left, &c.right, &c.both};
    for (std::size_t i = 0; i < 4; ++i)
      rows.push_back(trim_row(trims[i].function, trims[i].trim, c.name, c.input, *expected[i]));
  }
  // The longest results of the working copies.
  std::string sparse;
  // A space goes before every sixth letter while i is below 246, which makes 41 spaces and, with
  // 259 letters, 300 characters. The result and its terminator take 260 bytes; the 40 bytes after
  // that must be the input's own.
  for (int i = 0; i < 259; ++i) sparse += i % 6 == 0 && i < 246 ? " x" : "x";
  rows.push_back(trim_row("VQL_All_Trim", &library_exports::VQL_All_Trim,
                          "300 characters of which 259 are not spaces", sparse,
                          std::string(259, 'x') + z + sparse.substr(260)));
  // Index 260 still lies among the 500 leading spaces, so what remains behind the terminator is
  // 240 spaces and then the letters in their old place.
  const std::string spaced = std::string(500, ' ') + std::string(259, 'y');
  rows.push_back(trim_row("VQL_LTrim", &library_exports::VQL_LTrim,
                          "500 spaces and 259 other characters", spaced,
                          std::string(259, 'y') + z + spaced.substr(260)));
  rows.push_back(trim_row("VQL_RTrim", &library_exports::VQL_RTrim,
                          "1000 characters and 3 trailing spaces",
                          std::string(1000, 'r') + "   ", std::string(1000, 'r') + z + z + z));
}

// Taken together, the rows describe an item as a run of bytes from 0x21 to 0x7E, with any other
// byte as a separator. That includes bytes above 0x7F, so a word in an 8-bit character set can
// count as several items or as none.
void add_count_rows(table &t) {
  std::vector<known_answer> &rows = t.rows;
  const struct {
    const char *name;
    std::string text;
    int count;
  } cases[] = {
      {"the empty string", "", 0},
      {"separators only", " \t\r\n ", 0},
      {"one item", "abc", 1},
      {"leading, trailing and repeated separators", "  12  3.5\t-7 ", 3},
      {"punctuation is part of an item", "1,2;3", 1},
      {"0x7F separates", "a\x7F" "b", 2},
      {"a carriage return and a line feed separate", "a\r\nb", 2},
      {"bytes 0x80 to 0xFF separate", "x\xB0\xA1y", 2},
      {"a word of bytes above 0x7F alone is no item", "\xE9\xE8\xFF", 0},
      {"0x21 and 0x7E are items", "! ~", 2},
  };
  for (const auto &c : cases) {
    known_answer row;
    row.function = "Count_item_in_string";
    row.name = c.name;
    row.inputs = shown(c.text);
    row.expected = {{"count", std::to_string(c.count)}};
    // Copies the text into the closure, because `cases` is gone when the row is run.
    row.run = [text = c.text](const library_exports &lib, const stream_runtime &) {
      return facts{{"count", std::to_string(lib.Count_item_in_string(text.c_str()))}};
    };
    rows.push_back(std::move(row));
  }
}

// ---- Paths --------------------------------------------------------------------

// A row of one of the path exports: PATH (and, for ZT_change_extension, the
// new extension ARGUMENT) gives the string EXPECTED.
known_answer path_row(const std::string &function, const std::string &name, const std::string &path,
                      const std::string &argument, const std::string &expected) {
  known_answer row;
  row.function = function;
  row.name = name;
  row.inputs = shown(path) + (function == "ZT_change_extension" ? ", " + shown(argument) : "");
  row.expected = {{"result", shown(expected)}};
  row.run = [function, path, argument](const library_exports &lib, const stream_runtime &) {
    // The array is longer than the path and the extension together by 300 bytes and is filled with
    // a byte other than NUL, so a result without a terminator shows up as trailing fill bytes
    // instead of passing by chance.
    std::string out(path.size() + argument.size() + 300, kFill);
    if (function == "Extract_Filename_only") {
      lib.Extract_Filename_only(path.c_str(), out.data());
    } else if (function == "ZT_Get_FileExtension") {
      lib.ZT_Get_FileExtension(path.c_str(), out.data());
    } else {
      // ZT_change_extension works in place, so the path is first copied in with its terminator.
      // The other two read the path and write to a separate array.
      std::memcpy(out.data(), path.c_str(), path.size() + 1);
      lib.ZT_change_extension(out.data(), argument.c_str());
    }
    return facts{{"result", shown(out.substr(0, out.find('\0')))}};
  };
  return row;
}

void add_path_rows(table &t) {
  std::vector<known_answer> &rows = t.rows;
  const auto add_path_row = [&rows](const std::string &function, const std::string &name,
                                    const std::string &path, const std::string &argument,
                                    const std::string &expected) {
    rows.push_back(path_row(function, name, path, argument, expected));
  };
  // One path serves three functions. The last component begins after the last backslash, and the
  // extension at the last dot within it unless that dot comes first. As "/" is no separator,
  // "C:/dir.old/file" is a single component with the extension ".old/file", and changing it drops
  // the file's name as well.
  const struct {
    const char *name;
    std::string path, file_name, extension, changed;  // changed: with .bak
  } cases[] = {
      {"a full path", "C:\\data\\run.log", "run.log", ".log", "C:\\data\\run.bak"},
      {"no extension", "C:\\data\\run", "run", "", "C:\\data\\run.bak"},
      {"a dot in an earlier component", "C:\\data.d\\run", "run", "", "C:\\data.d\\run.bak"},
      {"no backslash, two dots", "archive.tar.gz", "archive.tar.gz", ".gz", "archive.tar.bak"},
      {"a leading dot is no extension", "C:\\home\\.profile", ".profile", "", "C:\\home\\.profile.bak"},
      {"a trailing dot", "name.", "name.", ".", "name.bak"},
      {"one character", "x", "x", "", "x.bak"},
      {"forward slashes separate nothing", "C:/dir.old/file", "C:/dir.old/file", ".old/file",
       "C:/dir.bak"},
      {"a drive colon is ordinary", "C:file.txt", "C:file.txt", ".txt", "C:file.bak"},
      {"two backslashes in a row", "C:\\dir\\\\file.txt", "file.txt", ".txt", "C:\\dir\\\\file.bak"},
      {"a network path", "\\\\server\\share\\f.c", "f.c", ".c", "\\\\server\\share\\f.bak"},
  };
  for (const auto &c : cases) {
    add_path_row("Extract_Filename_only", c.name, c.path, "", c.file_name);
    add_path_row("ZT_Get_FileExtension", c.name, c.path, "", c.extension);
    add_path_row("ZT_change_extension", c.name, c.path, ".bak", c.changed);
  }
  // These do not fit the table above, whose rows all use ".bak" and expect something from all
  // three functions. The new extension is appended as it is given, so "bak" without a dot gives
  // "runbak".
  add_path_row("Extract_Filename_only", "a path that ends with a backslash", "C:\\data\\", "", "");
  add_path_row("ZT_change_extension", "an empty new extension removes the old one", "C:\\data\\run.log", "",
           "C:\\data\\run");
  add_path_row("ZT_change_extension", "a new extension without a dot", "C:\\data\\run.log", "bak",
           "C:\\data\\runbak");
  // The working copies' limits: 259-character file names, 79-character paths.
  const std::string name259 = std::string(255, 'n') + ".dat";
  add_path_row("Extract_Filename_only", "a file name of 259 characters", "D:\\" + name259, "", name259);
  // 3 + 72 + 4 characters make 79. Cutting at 75 removes ".abc".
  const std::string path79 = "C:\\" + std::string(72, 'p') + ".abc";
  add_path_row("ZT_Get_FileExtension", "a path of 79 characters", path79, "", ".abc");
  add_path_row("ZT_change_extension", "a path of 79 characters", path79, ".bak",
           path79.substr(0, 75) + ".bak");
  // The path has 79 characters, and its extension, counted with the dot, has 78.
  const std::string ext78 = "x." + std::string(77, 'e');
  add_path_row("ZT_Get_FileExtension", "an extension of 78 characters", ext78, "", ext78.substr(1));
}

void add_file_size_rows(table &t) {
  std::vector<known_answer> &rows = t.rows;
  const struct {
    const char *name;
    std::string content;
  } files[] = {{"an empty file", ""},
               {"a file of one byte", "x"},
               {"carriage returns and line feeds are counted", "a\r\nb\r\n"},
               {"a file of 70000 bytes", std::string(70000, 's')}};
  for (const auto &f : files) {
    known_answer row;
    row.function = "ZT_GetFileSize";
    row.name = f.name;
    row.inputs = "a file of " + std::to_string(f.content.size()) + " bytes";
    row.expected = {{"result", "0"}, {"size", std::to_string(f.content.size())}};
    row.run = [content = f.content](const library_exports &lib, const stream_runtime &) {
      const scratch_file file(content, "brisalun-check");
      // -7 can be no size, so a call that reports success without storing one is noticed.
      std::int32_t size = -7;
      const std::int32_t result = lib.ZT_GetFileSize(file.path().c_str(), &size);
      return facts{{"result", std::to_string(result)}, {"size", std::to_string(size)}};
    };
    rows.push_back(std::move(row));
  }
  for (const char *name : {"a file that does not exist", "the empty name"}) {
    known_answer row;
    row.function = "ZT_GetFileSize";
    row.name = name;
    row.inputs = name;
    // A failure must return -1 and leave the caller's variable alone, which the closure recognises
    // by the -7 it put there.
    row.expected = {{"result", "-1"}, {"size", "-7 (untouched)"}};
    // The row's name also selects the path, so changing the wording of "the empty name" means
    // changing it in both places.
    const bool empty = std::string(name) == "the empty name";
    row.run = [empty](const library_exports &lib, const stream_runtime &) {
      const std::string path = empty ? "" : unique_temp_path("brisalun-check-missing");
      std::int32_t size = -7;
      const std::int32_t result = lib.ZT_GetFileSize(path.c_str(), &size);
      return facts{{"result", std::to_string(result)},
                   {"size", size == -7 ? "-7 (untouched)" : std::to_string(size)}};
    };
    rows.push_back(std::move(row));
  }
}

// ---- Numbers ------------------------------------------------------------------

void add_hours_rows(table &t) {
  std::vector<known_answer> &rows = t.rows;
  // Hours, minutes and seconds are truncated and never rounded, and the rounding of doubles shows
  // through. 1.2575 gives 1, then 0.2575 * 60 = 15.45 gives 15, then 0.45 * 60 gives 27. 61/60
  // leaves slightly less than one minute, hence 0 minutes and 59 seconds. For negative hours the
  // minutes and seconds carry the sign too: -2.7525 ends just short of -9 seconds and gives -8.
  const struct {
    const char *text;
    double hours;
    std::int32_t h, m, s;
  } cases[] = {
      {"0.1", 0.1, 0, 6, 0},
      {"1/3", 1.0 / 3.0, 0, 20, 0},
      {"2/3", 2.0 / 3.0, 0, 40, 0},
      {"0.25", 0.25, 0, 15, 0},
      {"1.75", 1.75, 1, 45, 0},
      {"1.2575", 1.2575, 1, 15, 27},
      {"12.345", 12.345, 12, 20, 42},
      {"23.999999", 23.999999, 23, 59, 59},
      {"61/60", 61.0 / 60.0, 1, 0, 59},
      {"13/3600", 13.0 / 3600.0, 0, 0, 12},
      {"0.01", 0.01, 0, 0, 36},
      {"1/3600", 1.0 / 3600.0, 0, 0, 1},
      {"286/3600", 286.0 / 3600.0, 0, 4, 46},
      {"the largest double below 1", std::nextafter(1.0, 0.0), 0, 59, 59},
      {"-1.5", -1.5, -1, -30, 0},
      {"-0.25", -0.25, 0, -15, 0},
      {"-2.7525", -2.7525, -2, -45, -8},
      {"0", 0.0, 0, 0, 0},
      {"-0", -0.0, 0, 0, 0},
      {"2147483647.5", 2147483647.5, 2147483647, 30, 0},
      {"-2147483648.5", -2147483648.5, INT32_MIN, -30, 0},
  };
  for (const auto &c : cases) {
    known_answer row;
    row.function = "Extract_HMS_from_Htime";
    row.name = std::string("the hours ") + c.text;
    row.inputs = number(c.hours);
    row.expected = {{"hours", std::to_string(c.h)}, {"minutes", std::to_string(c.m)},
                    {"seconds", std::to_string(c.s)}};
    row.run = [hours = c.hours](const library_exports &lib, const stream_runtime &) {
      // -99 appears in none of the expected values, so an output that was not written is visible.
      std::int32_t h = -99, m = -99, s = -99;
      lib.Extract_HMS_from_Htime(hours, &h, &m, &s);
      return facts{{"hours", std::to_string(h)}, {"minutes", std::to_string(m)},
                   {"seconds", std::to_string(s)}};
    };
    rows.push_back(std::move(row));
  }
}

void add_max_min_rows(table &t) {
  std::vector<known_answer> &rows = t.rows;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // `bytes` holds the elements as they lie in memory and `count` is given separately, so a row can
  // pass a count of 0 or below over an array that is not empty. The seeds are what the two results
  // hold before the call.
  const auto row = [&rows](const std::string &name, std::int32_t type, std::string bytes,
                           std::int32_t count, double seed_max, double seed_min, double max,
                           double min) {
    known_answer r;
    r.function = "Find_Max_Min_value";
    r.name = name;
    r.inputs = "type " + std::to_string(type) + ", " + std::to_string(count) + " elements " +
               shown(bytes) + ", seeds " + number(seed_max) + " and " + number(seed_min);
    r.expected = {{"max", number(max)}, {"min", number(min)}};
    r.run = [type, bytes, count, seed_max, seed_min](const library_exports &lib,
                                                     const stream_runtime &) {
      double maximum = seed_max, minimum = seed_min;
      lib.Find_Max_Min_value(bytes.data(), type, count, &maximum, &minimum);
      return facts{{"max", number(maximum)}, {"min", number(minimum)}};
    };
    rows.push_back(std::move(r));
  };
  // The bytes of a vector's elements, for the parameter `bytes`; the vector must not be empty,
  // since its first element is named.
  const auto raw = [](const auto &values) {
    return std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof values[0]);
  };
  row("int8: 0xFB counts as -5", 1, "\x05\xFB\x7F", 3, 0.0, 0.0, 127.0, -5.0);
  // All elements are negative, so with seeds of 0 the maximum stays 0, which is no element of the
  // array. The function extends the range it is given instead of starting afresh.
  const std::vector<std::int32_t> ints = {-3, -10, -7};
  row("int32 (code 2): the caller's seeds take part", 2, raw(ints), 3, 0.0, 0.0, 0.0, -10.0);
  row("int32 (code 3) as code 2", 3, raw(ints), 3, 0.0, 0.0, 0.0, -10.0);
  row("a maximum seeded 1000 that no element exceeds", 2, raw(ints), 3, 1000.0, 0.0, 1000.0, -10.0);
  // 0.1f is about 0.1000000015 as a double, more than the seed 0.1. It therefore becomes the
  // maximum, while the minimum keeps the seed.
  const std::vector<float> floats = {0.1f};
  row("float: compared as its exact double", 4, raw(floats), 1, 0.1, 0.1,
      static_cast<double>(0.1f), 0.1);
  // The maximum goes 5, 5, 7, 7, since no comparison with NaN holds. The minimum takes the NaN,
  // then is replaced by the 7 that follows it and then by 6: the 5 seen earlier is lost, and 6 is
  // what the row expects.
  const std::vector<double> with_nan = {5.0, nan, 7.0, 6.0};
  row("double: a NaN element never changes the maximum and is replaced as the minimum", 5,
      raw(with_nan), 4, -100.0, 100.0, 7.0, 6.0);
  const std::vector<double> nan_last = {5.0, 7.0, nan};
  row("double: a NaN last element stays the minimum", 5, raw(nan_last), 3, -100.0, 100.0, 7.0, nan);
  // -0 and 0 compare equal, so neither seed is overwritten. This shows only because number()
  // writes the sign of a zero.
  const std::vector<double> zeros = {0.0, -0.0};
  row("ties write nothing: -0 and +0", 5, raw(zeros), 2, -0.0, 0.0, -0.0, 0.0);
  // The count of 2 leaves the NaN element out, so the NaN comes from the seeds alone. The minimum
  // becomes 5 and 7 does not lower it.
  row("a NaN seed: the minimum takes the first element, the maximum never changes", 5,
      raw(nan_last), 2, nan, nan, nan, 5.0);
  row("a count of 0 reads nothing", 5, raw(with_nan), 0, 1.0, 2.0, 1.0, 2.0);
  row("a negative count reads nothing", 5, raw(with_nan), -3, 1.0, 2.0, 1.0, 2.0);
  // Which values an unknown type code leaves is each build's own choice;
  // this library leaves them alone.  The element an earlier call converted
  // last (-5) goes first, for a build that compares that one again.
  row("an unknown type code changes nothing", 9, raw(with_nan), 2, 1.0, 2.0, 1.0, 2.0);
  rows.back().kind = row_kind::departure;
  rows.back().docs = {"Find_Max_Min_value", "find_max_min_value"};
  rows.back().inputs = "a call over the double -5 first, then " + rows.back().inputs;
  // The new closure holds a copy of the old one and calls it last, so the facts are still those of
  // the call with the unknown code.
  rows.back().run = [run = rows.back().run](const library_exports &lib,
                                                       const stream_runtime &runtime) {
    const double earlier = -5.0;
    double maximum = 0.0, minimum = 0.0;
    lib.Find_Max_Min_value(&earlier, 5, 1, &maximum, &minimum);
    return run(lib, runtime);
  };
}

// The single fact is that the call came back: what the popup shows can be judged only by the
// person who closes it. That is why these rows are added only on request.
void add_popup_rows(table &t) {
  std::vector<known_answer> &rows = t.rows;
  known_answer number_row;
  number_row.function = "VQL_ValuePopup";
  number_row.name = "a label and a number: close the popup to go on";
  number_row.inputs = "\"brisalun check\", \"Voltage\", 3.3f (shows Voltage and 3.3)";
  number_row.expected = {{"returned", "yes"}};
  number_row.run = [](const library_exports &lib, const stream_runtime &) {
    lib.VQL_ValuePopup("brisalun check", "Voltage", 3.3f);
    return facts{{"returned", "yes"}};
  };
  rows.push_back(std::move(number_row));
  known_answer text_row;
  text_row.function = "VQL_StrValuePopup";
  text_row.name = "a label and a string: close the popup to go on";
  text_row.inputs = "\"brisalun check\", \"Station\", \"North Ridge\"";
  text_row.expected = {{"returned", "yes"}};
  text_row.run = [](const library_exports &lib, const stream_runtime &) {
    lib.VQL_StrValuePopup("brisalun check", "Station", "North Ridge");
    return facts{{"returned", "yes"}};
  };
  rows.push_back(std::move(text_row));
}

// ---- Where this library departs on purpose ---------------------------------------

// Rows for each behaviour of docs/behaviours.md where this library decided
// otherwise than the classic interface describes, or where that leaves the
// outcome to each build (the byte order mark, the pattern seek, the
// unknown type code: with their families above).
void add_departure_rows(table &t) {
  std::vector<known_answer> &rows = t.rows;
  // Like its namesake in add_lookup_rows, this marks the row appended last and must come right
  // after it.
  const auto departure = [&rows](const char *title, const char *anchor) {
    rows.back().kind = row_kind::departure;
    rows.back().docs = {title, anchor};
  };

  // Trims of results longer than the classic 260-byte working copy.
  const std::string z(1, '\0');
  // The expected bytes follow the same rule as the short cases: a left trim of 2 + 300 characters
  // leaves 300, a NUL and one old letter at index 301.
  const docs_section trims{"Trims work in place on strings of any length",
                           "trims-work-in-place-on-strings-of-any-length"};
  rows.push_back(trim_row("VQL_All_Trim", &library_exports::VQL_All_Trim,
                          "300 characters, none of them a space", std::string(300, 'a'),
                          std::string(300, 'a')));
  departure(trims.title.c_str(), trims.anchor.c_str());
  rows.push_back(trim_row("VQL_LTrim", &library_exports::VQL_LTrim, "2 spaces and 300 other characters",
                          "  " + std::string(300, 'b'), std::string(300, 'b') + z + "b"));
  departure(trims.title.c_str(), trims.anchor.c_str());
  rows.push_back(trim_row("VQL_Trim", &library_exports::VQL_Trim,
                          "2 spaces, 300 other characters and 2 spaces",
                          "  " + std::string(300, 'c') + "  ", std::string(300, 'c') + z + z + z + " "));
  departure(trims.title.c_str(), trims.anchor.c_str());

  // File names and extensions.
  const auto add_path_row = [&rows](const std::string &function, const std::string &name,
                                    const std::string &path, const std::string &argument,
                                    const std::string &expected) {
    rows.push_back(path_row(function, name, path, argument, expected));
  };
  // 296 letters and ".dat" make 300 characters; the drive and its backslash do not count. The
  // longest name that is still given out, 259 characters, has its row in add_path_rows.
  add_path_row("Extract_Filename_only", "a file name of 300 characters gives the empty string",
           "D:\\" + std::string(296, 'n') + ".dat", "", "");
  departure("File names", "file-names");
  // A trailing backslash is set aside while the extension is sought and then stays in place, so
  // "C:\\dir.d\\" becomes "C:\\dir.bak\\". The long path adds up to 3 + 80 + 2 + 1 + 1 = 87
  // characters, and the long extension to 81 with its dot.
  const struct {
    const char *function;
    const char *name;
    std::string path, argument, expected;
  } extensions[] = {
      {"ZT_Get_FileExtension", "a path that ends with a backslash keeps it", "C:\\dir.d\\", "", ".d"},
      {"ZT_change_extension", "a path that ends with a backslash keeps it", "C:\\dir.d\\", ".bak",
       "C:\\dir.bak\\"},
      {"ZT_change_extension", "a path that ends with a backslash, without an extension", "C:\\run\\",
       ".bak", "C:\\run.bak\\"},
      {"ZT_Get_FileExtension", "a path of 87 characters whose dot is in an earlier component",
       "C:\\" + std::string(80, 'q') + ".d\\z", "", ""},
      {"ZT_change_extension", "a path of 87 characters whose dot is in an earlier component",
       "C:\\" + std::string(80, 'q') + ".d\\z", ".bak", "C:\\" + std::string(80, 'q') + ".d\\z.bak"},
      {"ZT_Get_FileExtension", "an extension of 81 characters gives the empty string",
       "x." + std::string(80, 'e'), "", ""},
      {"ZT_Get_FileExtension", "a path of backslashes only has no extension", "\\\\", "", ""},
      {"ZT_change_extension", "the empty path gets the new extension", "", ".bak", ".bak"},
  };
  for (const auto &e : extensions) {
    add_path_row(e.function, e.name, e.path, e.argument, e.expected);
    departure("Extensions", "extensions");
  }
  // A host's own strtok sequence, continued after a call.
  for (const char *function : {"ZT_Get_FileExtension", "ZT_change_extension"}) {
    known_answer row;
    row.function = function;
    row.name = "the host's own strtok sequence goes on after a call";
    // The inputs spell out all three steps, because the call under test means nothing here without
    // the two strtok calls around it.
    row.inputs = std::string("strtok(\"a,b,c\", \",\"); ") + function + "(\"C:\\\\data\\\\run.log\"" +
                 (row.function == "ZT_change_extension" ? ", \".bak\"" : "") + "); strtok(NULL, \",\")";
    row.expected = {{"result", row.function == "ZT_change_extension" ? shown("C:\\data\\run.bak")
                                                                      : shown(".log")},
                    {"the host's next token", shown("b")}};
    row.run = [change = row.function == "ZT_change_extension"](const library_exports &lib,
                                                                const stream_runtime &) {
      // strtok writes into its text and keeps its place in the C runtime between calls. If the
      // library used the same strtok on the path, the second call here would go on in the path, or
      // end, instead of giving "b".
      char host[] = "a,b,c";
      std::strtok(host, ",");
      char path[64] = "C:\\data\\run.log";
      char extension[64] = {};
      if (change) lib.ZT_change_extension(path, ".bak");
      else lib.ZT_Get_FileExtension(path, extension);
      const char *next = std::strtok(nullptr, ",");
      return facts{{"result", shown(change ? path : extension)},
                   {"the host's next token", next != nullptr ? shown(next) : "none"}};
    };
    rows.push_back(std::move(row));
    departure("Extensions", "extensions");
  }

  // Sizes of what is not a regular file, or not below 2 GiB.
  const auto size_row = [&rows](const std::string &name, const std::string &inputs,
                                std::function<std::string(std::string &why)> make_path) {
    known_answer row;
    row.function = "ZT_GetFileSize";
    row.name = name;
    row.inputs = inputs;
    row.expected = {{"result", "-1"}, {"size", "-7 (untouched)"}};
    row.run = [make_path](const library_exports &lib, const stream_runtime &) {
      std::string why;
      const std::string path = make_path(why);
      if (!why.empty()) return facts{{kNotRun, why}};
      std::int32_t size = -7;
      const std::int32_t result = lib.ZT_GetFileSize(path.c_str(), &size);
      return facts{{"result", std::to_string(result)},
                   {"size", size == -7 ? "-7 (untouched)" : std::to_string(size)}};
    };
    rows.push_back(std::move(row));
  };
#if defined(_WIN32)
  const char *const null_device = "NUL";
#else
  const char *const null_device = "/dev/null";
#endif
  size_row("the null device is no regular file", shown(null_device),
           [null_device](std::string &) { return std::string(null_device); });
  departure("ZT_GetFileSize", "zt_getfilesize");
  size_row("a directory is no regular file", "the temporary directory",
           [](std::string &) { return temp_directory(); });
  departure("ZT_GetFileSize", "zt_getfilesize");
  {
    known_answer row;
    row.function = "ZT_GetFileSize";
    row.name = "a file of 2 GiB and more";
    row.inputs = "a sparse file of 2147483658 bytes";
    row.expected = {{"result", "-1"}, {"size", "-7 (untouched)"}};
    row.run = [](const library_exports &lib, const stream_runtime &) {
      // 2147483648 bytes of gap and the 10 digits make 2147483658, more than the 2147483647 that
      // the 32-bit result can hold. The file is sparse so that it need not take that much space;
      // where it cannot be made, the row is not run.
      const sparse_scratch_file file(2147483648LL, "0123456789");
      if (!file) return facts{{kNotRun, file.why()}};
      std::int32_t size = -7;
      const std::int32_t result = lib.ZT_GetFileSize(file.path().c_str(), &size);
      return facts{{"result", std::to_string(result)},
                   {"size", size == -7 ? "-7 (untouched)" : std::to_string(size)}};
    };
    rows.push_back(std::move(row));
    departure("ZT_GetFileSize", "zt_getfilesize");
  }

  // Stream positions beyond 2 GiB, put back exactly after a miss.
  if (t.positions64) {
    // 16 bytes beyond 2 GiB, so a position kept in 32 signed bits could not come back as the same
    // number.
    constexpr long long kGap = 2147483648LL + 16;
    const std::string tail = "KEY=1\nabc\n";
    for (const bool seek : {false, true}) {
      known_answer row;
      row.function = seek ? "Move_File_Pointer_next_string" : "GetStringItem_mode";
      row.name = "a miss beyond 2 GiB goes back to the entry position";
      row.inputs = "a sparse file of " + std::to_string(kGap) + " zero bytes and " + shown(tail) +
                   " opened \"rb\" at offset " + std::to_string(kGap) + ": " +
                   (seek ? "Move_File_Pointer_next_string(\"nothere\", 1)" : "GetStringItem_mode(\"MISSING=\", 1)");
      // The search begins at the gap's end, where the tail's "K" stands, and must return there.
      // 'K' is converted as an int, so the fact is "75", the form that next_byte() gives.
      row.expected = {{"result", seek ? "0" : "the destination"}, {"position", std::to_string(kGap)},
                      {"next byte", std::to_string('K')}};
      row.run = [seek, tail](const library_exports &lib, const stream_runtime &runtime) {
        const sparse_scratch_file file(kGap, tail);
        if (!file) return facts{{kNotRun, file.why()}};
        const runtime_stream stream(runtime, file.path(), "rb");
        if (!stream) return facts{{"error", "the file could not be opened"}};
        std::FILE *f = stream.get();
        runtime.seek(f, kGap, SEEK_SET);
        char value[256];
        std::string result;
        if (seek) {
          result = std::to_string(lib.Move_File_Pointer_next_string(f, "nothere", 1));
        } else {
          // Only the returned address matters for this row, so the array is not filled beforehand
          // and its content is not reported.
          result = lib.GetStringItem_mode(f, "MISSING=", value, 1) == value ? "the destination"
                                                                            : "another address";
        }
        return facts{{"result", result}, {"position", std::to_string(runtime.tell(f))},
                     {"next byte", next_byte(runtime, f)}};
      };
      rows.push_back(std::move(row));
      departure("Stream positions are 64-bit", "stream-positions-are-64-bit");
    }
  }

  // Hours outside the 32-bit range, infinities and NaN: each truncation
  // keeps the low 32 bits of the value truncated to 64 bits; beyond those,
  // 0.
  const double inf = std::numeric_limits<double>::infinity();
  // The hour wraps while the fraction is kept: 2147483648.5 has 2^31 as its whole part, whose low
  // 32 bits read as INT32_MIN, and still gives 30 minutes. 1e10 less 2 * 4294967296 is 1410065408.
  // From 2^63 on the value does not fit into 64 bits, and the result is 0, as for infinity and
  // NaN.
  const struct {
    const char *text;
    double hours;
    std::int32_t h, m, s;
  } hours[] = {
      {"2147483648.5", 2147483648.5, INT32_MIN, 30, 0},
      {"-2147483649.5", -2147483649.5, INT32_MAX, -30, 0},
      {"1e10", 1e10, 1410065408, 0, 0},
      {"4294967296.25", 4294967296.25, 0, 15, 0},
      {"2^63", 9223372036854775808.0, 0, 0, 0},
      {"1e300", 1e300, 0, 0, 0},
      {"infinity", inf, 0, 0, 0},
      {"minus infinity", -inf, 0, 0, 0},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
  };
  for (const auto &c : hours) {
    known_answer row;
    row.function = "Extract_HMS_from_Htime";
    row.name = std::string("the hours ") + c.text + ", beyond the 32-bit range";
    row.inputs = number(c.hours);
    row.expected = {{"hours", std::to_string(c.h)}, {"minutes", std::to_string(c.m)},
                    {"seconds", std::to_string(c.s)}};
    row.run = [value = c.hours](const library_exports &lib, const stream_runtime &) {
      std::int32_t h = -99, m = -99, s = -99;
      lib.Extract_HMS_from_Htime(value, &h, &m, &s);
      return facts{{"hours", std::to_string(h)}, {"minutes", std::to_string(m)},
                   {"seconds", std::to_string(s)}};
    };
    rows.push_back(std::move(row));
    departure("Extract_HMS_from_Htime truncates every step", "extract_hms_from_htime-truncates-every-step");
  }
}

#if defined(__i386__) || defined(_M_IX86)
// The hours with the x87 at its extended precision (64-bit significands),
// as a host may leave it: the products are still doubles.
void add_x87_rows(table &t) {
  // The same values, with the same expected results, are in add_hours_rows. They lie near a whole
  // second, where products kept in extended precision could truncate to another number.
  const struct {
    const char *text;
    double hours;
    std::int32_t h, m, s;
  } cases[] = {{"0.01", 0.01, 0, 0, 36}, {"1/3600", 1.0 / 3600.0, 0, 0, 1}, {"286/3600", 286.0 / 3600.0, 0, 4, 46}};
  for (const auto &c : cases) {
    known_answer row;
    row.function = "Extract_HMS_from_Htime";
    row.name = std::string("the hours ") + c.text + " with the x87 at its extended precision";
    row.inputs = number(c.hours) + ", x87 control word with 64-bit precision";
    row.expected = {{"hours", std::to_string(c.h)}, {"minutes", std::to_string(c.m)},
                    {"seconds", std::to_string(c.s)}};
    row.run = [value = c.hours](const library_exports &lib, const stream_runtime &) {
      unsigned short before = 0;
      __asm__ __volatile__("fnstcw %0" : "=m"(before));
      // Bits 8 and 9 of the control word select the precision, and both set mean 64-bit
      // significands. The other bits, such as the rounding mode, stay as they were.
      const unsigned short extended = static_cast<unsigned short>(before | 0x0300u);
      __asm__ __volatile__("fldcw %0" : : "m"(extended));
      std::int32_t h = -99, m = -99, s = -99;
      lib.Extract_HMS_from_Htime(value, &h, &m, &s);
      // Put back before the facts are made, since the control word belongs to the thread and would
      // otherwise change later arithmetic.
      __asm__ __volatile__("fldcw %0" : : "m"(before));
      return facts{{"hours", std::to_string(h)}, {"minutes", std::to_string(m)},
                   {"seconds", std::to_string(s)}};
    };
    t.rows.push_back(std::move(row));
  }
}
#endif

}  // namespace

// The switch has no default, so a compiler can warn when a new kind lacks its case; `contract`
// leaves the switch for the final return.
const char *kind_name(row_kind kind) {
  switch (kind) {
    case row_kind::departure:
      return "departure";
    case row_kind::open:
      return "open";
    case row_kind::contract:
      break;
  }
  return "contract";
}

std::vector<known_answer> known_answers(const stream_runtime &runtime, bool popups) {
  table t;
  // What the runtime offers decides which rows and facts exist. A missing function is a null
  // pointer, and its facts are left out of the expected side as well, so a lesser runtime gives a
  // shorter table instead of failing rows.
  t.text_mode = runtime.text_mode_translates;
  t.shows_end = runtime.end_of_file != nullptr;
  t.shows_error = runtime.error != nullptr;
  // Setting the indicator is of use only where it can also be read, so both functions are needed.
  t.sets_error = runtime.put_char != nullptr && runtime.error != nullptr;
  t.positions64 = runtime.seek64 != nullptr;
  t.runtime_name = runtime.name;
  add_lookup_rows(t, false);
  if (t.text_mode) add_lookup_rows(t, true);
  add_seek_rows(t, false);
  if (t.text_mode) add_seek_rows(t, true);
  add_trim_rows(t);
  add_count_rows(t);
  add_path_rows(t);
  add_file_size_rows(t);
  add_hours_rows(t);
  add_max_min_rows(t);
  add_departure_rows(t);
#if defined(__i386__) || defined(_M_IX86)
  add_x87_rows(t);
#endif
  if (popups) add_popup_rows(t);
  // A member of a local variable is not moved by a plain return, so without std::move the whole
  // table would be copied.
  return std::move(t.rows);
}

}  // namespace brisalun_check
