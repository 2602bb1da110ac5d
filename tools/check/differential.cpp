#include "differential.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace brisalun_check {

namespace {

// Indexed by the numeric value of op, so the order here must follow that enumeration. The same
// numbers are written to case files, so a new order would also change what saved cases mean, and
// the array's size is the upper bound that read_case_text checks.
constexpr std::array<const char *, 14> kOpNames = {"fgetc",
                                                   "ungetc",
                                                   "fgets",
                                                   "fread",
                                                   "fseek_set",
                                                   "fseek_cur",
                                                   "fseek_end",
                                                   "ftell",
                                                   "fseek_to_saved",
                                                   "set_error",
                                                   "clearerr",
                                                   "GetStringItem",
                                                   "GetStringItem_mode",
                                                   "Move_File_Pointer_next_string"};
// Number of remembered positions per side. The generator draws slots 0 to 3, and run_case reduces
// whatever number a replayed case holds modulo this.
constexpr int kSlots = 4;

// Two lower-case digits per byte, so "K\n" becomes "4b0a". The loop variable is unsigned so that
// bytes from 0x80 up still give an index of 0 to 15.
std::string to_hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  // Case files are split at blanks, where an empty word would vanish and shift the fields after
  // it; a dash holds its place.
  return out.empty() ? "-" : out;
}

// The inverse of to_hex, with the dash for no bytes. Digits are taken in pairs, and std::stoi
// throws where a pair does not begin with a number.
std::string from_hex(const std::string &hex) {
  if (hex == "-") return "";
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

// Makes bytes printable for messages. The limit counts source bytes, not printed characters: with
// a limit of 400, a string of 1000 bytes shows its first 200 and last 200, and the count at the
// end still says 1000.
std::string escaped(const std::string &bytes, std::size_t limit) {
  std::string out = "\"";
  const auto add = [&out](unsigned char c) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"' || c == '\\')
      (out += '\\') += static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else {
      // An escape such as \x1A takes four characters and the terminator, as an unsigned char never
      // needs more than two hexadecimal digits.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  };
  if (bytes.size() <= limit) {
    for (unsigned char c : bytes) add(c);
  } else {
    for (std::size_t i = 0; i < limit / 2; ++i) add(static_cast<unsigned char>(bytes[i]));
    out += "\" ... \"";
    for (std::size_t i = bytes.size() - limit / 2; i < bytes.size(); ++i)
      add(static_cast<unsigned char>(bytes[i]));
  }
  return out + "\" (" + std::to_string(bytes.size()) + " bytes)";
}

std::string escaped_exactly(const std::string &bytes, std::size_t limit) {
  std::string out = escaped(bytes, limit);
  if (bytes.size() <= limit) return out;
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3u;
  char text[40];
  std::snprintf(text, sizeof text, ", FNV-1a %016llx", static_cast<unsigned long long>(hash));
  out.insert(out.size() - 1, text);
  return out;
}

// Prints the fields that matter for the kind of step. The number is an offset, a size, a slot or a
// mode depending on the kind, and -1 for an ungetc step that pushes back the byte read last.
std::string describe(const step &s) {
  std::string out = kOpNames[static_cast<std::size_t>(s.kind)];
  switch (s.kind) {
    case op::lookup:
      return out + "(" + escaped(s.text) + ")";
    case op::lookup_mode:
    case op::pattern_seek:
      return out + "(" + escaped(s.text) + ", " + std::to_string(s.number) + ")";
    case op::read_char:
    case op::set_error:
    case op::clear_error:
      return out;
    default:
      return out + "(" + std::to_string(s.number) + ")";
  }
}

std::string describe_setup(const test_case &c) {
  std::string out = std::string("open \"") + (c.text_mode ? "r" : "rb") + "\", ";
  switch (c.buffer) {
    case buffering::runtime_default:
      return out + "default buffer";
    case buffering::none:
      return out + "setvbuf(_IONBF)";
    case buffering::sized:
      return out + "setvbuf(NULL, _IOFBF, " + std::to_string(c.buffer_size) + ")";
    case buffering::own:
      return out + "setvbuf(own buffer, _IOFBF, " + std::to_string(c.buffer_size) + ")";
  }
  // Reached only when the value is none of those listed above; the text then names the mode alone.
  return out;
}

// ---- Case files, for replaying a failure ------------------------------------

std::string case_text(const test_case &c) {
  // The format is a run of words, a keyword followed by a fixed number of values, with bytes in
  // hexadecimal. A GetStringItem step for the key "K" has index 11 in kOpNames and reads "step 11
  // 0 4b".
  std::string out = std::string("mode ") + (c.text_mode ? "r" : "rb") + "\n";
  out += "buffer " + std::to_string(static_cast<int>(c.buffer)) + " " +
         std::to_string(c.buffer_size) + "\n";
  out += "file " + to_hex(c.content) + "\n";
  for (const step &s : c.steps) {
    out += "step " + std::to_string(static_cast<int>(s.kind)) + " " + std::to_string(s.number) +
           " " + to_hex(s.text) + "\n";
  }
  return out;
}

// Parses what case_text writes. Line breaks are mere separators here, so the keywords may come in
// whatever order; a repeated mode, buffer or file replaces the earlier one, while steps add up in
// the order found.
test_case read_case_text(const std::string &text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find_first_of(" \r\n", at);
    const std::string word =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Two separators in a row, as in CR LF, leave an empty piece between them, which is dropped.
    if (!word.empty()) words.push_back(word);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (words.empty()) throw std::runtime_error("the case file is empty");
  test_case c;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Moves the loop's own index onto the value and returns it, so that after a keyword's values
    // the loop's increment lands on the next keyword.
    const auto next = [&words, &i]() -> const std::string & {
      if (++i >= words.size()) throw std::runtime_error("the case file ends too soon");
      return words[i];
    };
    if (words[i] == "mode") {
      c.text_mode = next() == "r";
    } else if (words[i] == "buffer") {
      c.buffer = static_cast<buffering>(std::stoi(next()));
      c.buffer_size = std::stoi(next());
    } else if (words[i] == "file") {
      c.content = from_hex(next());
    } else if (words[i] == "step") {
      const int kind = std::stoi(next());
      // Checked before the cast, because describe later uses the kind as an index into kOpNames.
      if (kind < 0 || kind >= static_cast<int>(kOpNames.size()))
        throw std::runtime_error("the case file names no step " + std::to_string(kind));
      step s{static_cast<op>(kind), 0, {}};
      s.number = std::stoll(next());
      s.text = from_hex(next());
      c.steps.push_back(s);
    } else {
      throw std::runtime_error("the case file holds '" + words[i] + "'");
    }
  }
  return c;
}

// ---- Sides --------------------------------------------------------------------

namespace {

// Forwards the three searches to a library's exports. The stream they receive was opened through
// runtime(), since run_case opens a side's stream with that side's own runtime.
class exports_side final : public stream_side {
 public:
  exports_side(const brisalun_host::library_exports &exports, const stream_runtime &runtime,
               std::string name)
      : exports_(exports), runtime_(runtime), name_(std::move(name)) {}
  const stream_runtime &runtime() const override { return runtime_; }
  const std::string &name() const override { return name_; }
  char *lookup(std::FILE *f, const char *key, char *value) override {
    return exports_.GetStringItem(f, key, value);
  }
  char *lookup_mode(std::FILE *f, const char *key, char *value, std::int32_t mode) override {
    return exports_.GetStringItem_mode(f, key, value, mode);
  }
  std::int32_t pattern_seek(std::FILE *f, const char *pattern, std::int32_t mode) override {
    return exports_.Move_File_Pointer_next_string(f, pattern, mode);
  }

 private:
  brisalun_host::library_exports exports_;
  // Held by reference: the runtime object has to outlive the side, while the export table above is
  // a copy.
  const stream_runtime &runtime_;
  std::string name_;
};

// The exports' contracts, a character or a line at a time: position
// report, seek, fgetc or fgets with a 256-byte line buffer, seek back.
class model final : public stream_side {
 public:
  model(const stream_runtime &runtime, model_options options)
      : runtime_(runtime), options_(options),
        name_(options.byte_order_mark && !options.long_patterns ? "the model" : "the classic interface's model") {}
  const stream_runtime &runtime() const override { return runtime_; }
  const std::string &name() const override { return name_; }

  char *lookup(std::FILE *f, const char *key, char *value) override {
    // Searches from offset 0 and puts the position back even after a hit, so a lookup leaves the
    // stream where it was.
    return keyed(f, key, value, true, true);
  }
  char *lookup_mode(std::FILE *f, const char *key, char *value, std::int32_t mode) override {
    // Only mode 0 starts at the beginning; other values, 5 and -1 included, start at the current
    // position. After a hit the stream stays behind the piece that matched, so repeated calls walk
    // through the file.
    return keyed(f, key, value, mode == 0, false);
  }

  std::int32_t pattern_seek(std::FILE *f, const char *pattern_text, std::int32_t start_mode) override {
    // A pattern longer than 256 characters is refused without touching the
    // stream.
    const std::string pattern = pattern_text;
    if (pattern.size() > 256 && !options_.long_patterns) return 0;
    const std::int64_t entry = runtime_.tell(f);
    if (start_mode == 0) seek_to(f, 0);
    bool found = false;
    if (!pattern.empty()) {
      std::string read;  // the bytes read so far, the last pattern.size() of them at least
      for (int c; (c = runtime_.get_char(f)) != EOF;) {
        read += static_cast<char>(c);
        if (read.size() >= pattern.size() &&
            read.compare(read.size() - pattern.size(), pattern.size(), pattern) == 0) {
          found = true;
          break;
        }
        if (read.size() > 4096) read.erase(0, read.size() - pattern.size());
      }
    }
    if (!found) seek_to(f, entry);
    return found ? 1 : 0;
  }

 private:
  // An absolute seek, as C's fseek: one that succeeds clears the
  // end-of-file indicator and keeps the error indicator (where a runtime's
  // 64-bit seek keeps the end-of-file indicator, it is cleared alone).
  void seek_to(std::FILE *f, std::int64_t where) {
    if (runtime_.seek(f, where, SEEK_SET) != 0) return;
    if (runtime_.clear_end_of_file != nullptr) runtime_.clear_end_of_file(f);
  }

  // A search that starts at offset 0 matches the key after a byte order
  // mark (EF BB BF) that begins the first piece.
  char *keyed(std::FILE *f, const char *key, char *value, bool from_beginning,
              bool restore_when_found) {
    const std::int64_t entry = runtime_.tell(f);
    const std::size_t key_length = std::strlen(key);
    value[0] = '\0';
    bool found = false;
    if (from_beginning) seek_to(f, 0);
    char line[256];
    for (bool first = from_beginning || entry == 0;
         runtime_.get_line(line, sizeof line, f) != nullptr; first = false) {
      const char *text = line;
      if (first && options_.byte_order_mark && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0) text += 3;
      if (std::strncmp(text, key, key_length) != 0) continue;
      std::strcpy(value, text + key_length);
      for (char *c = value; *c != '\0'; ++c) {
        if (*c == '\n') {
          *c = '\0';
          break;
        }
      }
      found = true;
      break;
    }
    if (!found || restore_when_found) seek_to(f, entry);
    return value;
  }

  const stream_runtime &runtime_;
  const model_options options_;
  const std::string name_;
};

}  // namespace

// The side keeps a reference to the runtime, which the caller must keep alive for as long as the
// side is used.
std::unique_ptr<stream_side> library_side(const brisalun_host::library_exports &exports,
                                          const stream_runtime &runtime, std::string name) {
  return std::make_unique<exports_side>(exports, runtime, std::move(name));
}

std::unique_ptr<stream_side> model_side(const stream_runtime &runtime, model_options options) {
  return std::make_unique<model>(runtime, options);
}

// Tells the generator which cases a pair of runtimes can be held to. Runtimes count as the same
// when their names are equal.
case_abilities abilities_of(const stream_runtime &a, const stream_runtime &b) {
  case_abilities abilities;
  // Two runtimes differ in their own functions too (Wine's msvcrt.dll
  // keeps the end-of-file indicator through a 64-bit seek, its UCRT clears
  // it; in text mode each counts positions its own way): across runtimes
  // the caller only reads, seeks and reports positions, in binary mode,
  // which every runtime does alike.
  const bool one_runtime = a.name == b.name;
  // Without this, cases keep the default buffer and leave out fread, ungetc, fputc and clearerr
  // steps.
  abilities.library_streams = a.full() && b.full() && one_runtime;
  abilities.text_mode = a.text_mode_translates == b.text_mode_translates && one_runtime;
  // Decides how the generator predicts the text a reader sees, and whether it may make up offsets
  // in text mode.
  abilities.text_mode_translates = a.text_mode_translates && b.text_mode_translates;
  return abilities;
}

case_abilities side_by_side_abilities(const stream_runtime &a, const stream_runtime &b) {
  case_abilities abilities = abilities_of(a, b);
  abilities.positions_exact = !(a.position_reports_agree && b.position_reports_agree);
  return abilities;
}

// ---- Running a case -------------------------------------------------------------

namespace {

// A stream of the case's file for one side, opened and buffered as the
// case says.  The buffer of the caller's own outlives the stream.
class case_stream {
 public:
  // Sets the buffering right after opening, since setvbuf has to come before other operations on a
  // stream. Throws if the file cannot be opened.
  case_stream(const stream_runtime &runtime, const std::string &path, const test_case &c)
      : buffer_(c.buffer == buffering::own ? static_cast<std::size_t>(c.buffer_size) : 0),
        stream_(runtime, path, c.text_mode ? "r" : "rb") {
    if (!stream_) throw std::runtime_error("cannot open " + path);
    // A runtime that offers no such function keeps its default buffer, whatever the case asks for.
    if (runtime.set_buffer == nullptr) return;
    std::FILE *f = stream_.get();
    switch (c.buffer) {
      case buffering::runtime_default:
        break;
      case buffering::none:
        runtime.set_buffer(f, nullptr, runtime.buffer_none, 0);
        break;
      case buffering::sized:
        // The null pointer leaves it to the runtime to provide a buffer of this size.
        runtime.set_buffer(f, nullptr, runtime.buffer_full, static_cast<std::size_t>(c.buffer_size));
        break;
      case buffering::own:
        runtime.set_buffer(f, buffer_.data(), runtime.buffer_full, buffer_.size());
        break;
    }
  }
  std::FILE *get() const { return stream_.get(); }

 private:
  // Must stay declared before the stream: members are destroyed in reverse order, so the stream is
  // closed, and done with this memory, before the vector frees it.
  std::vector<char> buffer_;
  runtime_stream stream_;
};

// The indicators where the supplier shows them; 0 where it does not.
int end_indicator(const stream_runtime &r, std::FILE *f) {
  return r.end_of_file != nullptr && r.end_of_file(f) != 0 ? 1 : 0;
}
int error_indicator(const stream_runtime &r, std::FILE *f) {
  return r.error != nullptr && r.error(f) != 0 ? 1 : 0;
}

// Reads up to the end or to an error, moving the stream there; run_case uses it as its last act.
std::string read_rest(const stream_runtime &r, std::FILE *f) {
  std::string rest;
  for (int c; (c = r.get_char(f)) != EOF;) rest += static_cast<char>(c);
  return rest;
}

}  // namespace

namespace {

std::string char_text(int c) { return c == EOF ? std::string("EOF") : std::to_string(c); }

// What a side shows after a step: its position, both indicators where the
// supplier shows them, and the next byte (read: the comparison ends here).
void add_state(fields &out, const stream_runtime &r, std::FILE *f) {
  out.emplace_back("position", std::to_string(r.tell(f)));
  out.emplace_back("end-of-file indicator",
                   r.end_of_file != nullptr ? std::to_string(end_indicator(r, f)) : "not shown");
  out.emplace_back("error indicator",
                   r.error != nullptr ? std::to_string(error_indicator(r, f)) : "not shown");
  out.emplace_back("next byte", char_text(r.get_char(f)));
}

}  // namespace

std::string describe_as_run(const step &s, int pushed_back) {
  if (s.kind != op::push_back || s.number >= 0) return describe(s);
  // pushed_back: the byte pushed back, plus 256 where no byte was read just
  // before and 'q' stood in for it; EOF where the step was not run.
  const std::string name = kOpNames[static_cast<std::size_t>(s.kind)];
  if (pushed_back == EOF) return name + "(the byte last read): not run on these streams";
  return name + "(" + std::to_string(pushed_back & 0xFF) +
         (pushed_back > 0xFF ? ", 'q': no byte was read just before" : ", the byte last read") + ")";
}

std::optional<mismatch> run_case(const test_case &c, stream_side &first, stream_side &second,
                                 counts *tally, run_options options) {
  const scratch_file file(c.content, "brisalun-differential");
  const stream_runtime &ra = first.runtime();
  const stream_runtime &rb = second.runtime();
  const case_stream first_stream(ra, file.path(), c);
  const case_stream second_stream(rb, file.path(), c);
  std::FILE *const a_file = first_stream.get();
  std::FILE *const b_file = second_stream.get();
  const std::string versus = ", " + second.name() + " ";

  // Where the runtime's position report cannot be trusted: a text-mode
  // stream whose file holds a bare LF or 0x1A (Windows' runtimes count
  // every LF as CR LF, and stop at 0x1A), or while a pushed-back byte is
  // still unread (C leaves the position open after a push back at 0, and
  // the runtimes differ in what they report).  Pushed-back bytes are
  // counted, not flagged: reading one of two leaves the other.
  bool bare_line_feed = false;
  for (std::size_t i = 0; i < c.content.size(); ++i) {
    if (c.content[i] == '\n' && (i == 0 || c.content[i - 1] != '\r')) bare_line_feed = true;
  }
  const bool translates = ra.text_mode_translates || rb.text_mode_translates;
  const bool positions_loose = translates && c.text_mode &&
                               (bare_line_feed || c.content.find('\x1A') != std::string::npos);
  std::size_t pushed_back = 0;  // unread pushed-back bytes, or more
  bool pushed_at_start = false;  // among them one pushed back at offset 0
  const bool reports_agree = ra.position_reports_agree && rb.position_reports_agree;
  int last_read = EOF;
  std::array<std::int64_t, kSlots> saved_a{}, saved_b{};
  std::vector<int> pushed_values(c.steps.size(), EOF);
  // The indicators are each runtime's own: compared on one runtime only.
  const bool one_runtime = ra.name == rb.name;
  const bool both_show_end = one_runtime && ra.end_of_file != nullptr && rb.end_of_file != nullptr;
  const bool both_show_error = one_runtime && ra.error != nullptr && rb.error != nullptr;

  if (tally != nullptr) {
    ++tally->cases;
    tally->content_bytes += static_cast<long long>(c.content.size());
    if (c.text_mode) ++tally->text_mode_cases;
  }
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const step &s = c.steps[i];
    std::vector<std::string> differing;
    std::string why;
    fields got_a, got_b;  // what the step gave on each side
    const auto differs = [&](const std::string &field, const std::string &a, const std::string &b) {
      if (a.empty() && b.empty()) return;  // not shown on these streams
      got_a.emplace_back(field, a);
      got_b.emplace_back(field, b);
      if (a == b) return;
      differing.push_back(field);
      if (why.empty()) why = field + " " + a + versus + b;
    };
    if (tally != nullptr) ++tally->steps;
    switch (s.kind) {
      case op::read_char: {
        const int a = ra.get_char(a_file), b = rb.get_char(b_file);
        differs("result", char_text(a), char_text(b));
        last_read = a;
        if (a != EOF && pushed_back > 0) --pushed_back;
        break;
      }
      case op::push_back: {
        if (ra.push_back == nullptr || rb.push_back == nullptr) break;
        int value = s.number >= 0 ? static_cast<int>(s.number & 0xFF) : last_read;
        pushed_values[i] = value == EOF ? 'q' + 0x100 : value;
        if (value == EOF) value = 'q';
        // Only two libraries side by side ask where the byte goes, and ask
        // both streams alike: on Wine's msvcrt.dll an ftell is no mere
        // question (on a text-mode stream that has met 0x1A within its
        // buffer, one more byte can be read after an ftell).
        bool at_start = false;
        if (options.libraries_side_by_side && pushed_back == 0) {
          const std::int64_t where_a = ra.tell(a_file), where_b = rb.tell(b_file);
          at_start = where_a == 0 || where_b == 0;
        }
        const int a = ra.push_back(value, a_file), b = rb.push_back(value, b_file);
        differs("result", char_text(a), char_text(b));
        if (a != EOF) {
          pushed_at_start = pushed_at_start || at_start;
          ++pushed_back;
        }
        last_read = EOF;
        break;
      }
      case op::read_line: {
        const int size = static_cast<int>(s.number);
        std::string a(static_cast<std::size_t>(size) + 1, '\xCC'), b = a;
        const bool got_a = ra.get_line(a.data(), size, a_file) != nullptr;
        const bool got_b = rb.get_line(b.data(), size, b_file) != nullptr;
        if (got_a != got_b || a != b)
          differs("result", got_a ? escaped(a.substr(0, a.find('\0'))) : "null",
                  got_b ? escaped(b.substr(0, b.find('\0'))) : "null");
        // The characters read, or fewer where the line holds a NUL: the
        // count then stays high, which only skips a comparison.
        if (got_a) pushed_back -= std::min(pushed_back, std::strlen(a.c_str()));
        last_read = EOF;
        break;
      }
      case op::read_block: {
        if (ra.read_block == nullptr || rb.read_block == nullptr) break;
        const std::size_t size = static_cast<std::size_t>(s.number);
        std::string a(size, '\xCC'), b = a;
        a.resize(ra.read_block(a.data(), 1, size, a_file));
        b.resize(rb.read_block(b.data(), 1, size, b_file));
        differs("bytes read", escaped(a), escaped(b));
        pushed_back -= std::min(pushed_back, a.size());
        last_read = a.empty() ? EOF : static_cast<unsigned char>(a.back());
        break;
      }
      case op::seek_set:
      case op::seek_current:
      case op::seek_end:
      case op::seek_saved: {
        // Where the runtime's relative seek does not start from the
        // reported position while a pushed-back byte is unread, the two
        // sides' streams, moved differently before, would part: such a
        // step is left out, as the steps a runtime lacks are.
        if (s.kind == op::seek_current && pushed_back > 0 &&
            !(ra.relative_seek_after_push_back && rb.relative_seek_after_push_back))
          break;
        const int origin = s.kind == op::seek_current ? SEEK_CUR
                           : s.kind == op::seek_end   ? SEEK_END
                                                      : SEEK_SET;
        const bool saved = s.kind == op::seek_saved;
        const std::size_t slot = static_cast<std::size_t>(s.number) % kSlots;
        const int a = ra.seek(a_file, saved ? saved_a[slot] : s.number, origin);
        const int b = rb.seek(b_file, saved ? saved_b[slot] : s.number, origin);
        differs("result", std::to_string(a), std::to_string(b));
        if (a == 0) pushed_back = 0;
        last_read = EOF;
        break;
      }
      case op::tell_save: {
        const std::size_t slot = static_cast<std::size_t>(s.number) % kSlots;
        saved_a[slot] = ra.tell(a_file);
        saved_b[slot] = rb.tell(b_file);
        break;  // compared below, where it can be trusted
      }
      case op::set_error: {
        if (ra.put_char == nullptr || rb.put_char == nullptr) break;
        const int a = ra.put_char('w', a_file), b = rb.put_char('w', b_file);
        differs("result", char_text(a), char_text(b));
        break;
      }
      case op::clear_error:
        if (ra.clear_error == nullptr || rb.clear_error == nullptr) break;
        ra.clear_error(a_file);
        rb.clear_error(b_file);
        break;
      case op::lookup:
      case op::lookup_mode:
      case op::pattern_seek: {
        // Each library saves the position its runtime reports, and goes
        // back to it after a miss.  C leaves that position open after a
        // push back at 0, and where the runtime's reports do not hold
        // (while a pushed-back byte is unread, or on a text-mode stream
        // whose positions are loose: stream_runtime) what a library's seek
        // back does depends on which of the runtime's seeks it calls.
        if (options.libraries_side_by_side &&
            ((pushed_back > 0 && (pushed_at_start || !reports_agree)) || (positions_loose && !reports_agree))) {
          if (tally != nullptr) ++tally->left_open;
          return std::nullopt;
        }
        if (tally != nullptr) ++tally->exports;
        std::string a(300, '\xCC'), b = a;
        const std::int32_t mode = static_cast<std::int32_t>(s.number);
        if (s.kind == op::pattern_seek) {
          const int got_a = first.pattern_seek(a_file, s.text.c_str(), mode);
          const int got_b = second.pattern_seek(b_file, s.text.c_str(), mode);
          differs("result", std::to_string(got_a), std::to_string(got_b));
          if (s.text.size() <= 256) pushed_back = 0;
        } else {
          const bool mode_call = s.kind == op::lookup_mode;
          char *const got_a = mode_call ? first.lookup_mode(a_file, s.text.c_str(), a.data(), mode)
                                        : first.lookup(a_file, s.text.c_str(), a.data());
          char *const got_b = mode_call ? second.lookup_mode(b_file, s.text.c_str(), b.data(), mode)
                                        : second.lookup(b_file, s.text.c_str(), b.data());
          differs("result", got_a == a.data() ? "the destination" : "another address",
                  got_b == b.data() ? "the destination" : "another address");
          const std::string value_a = a.substr(0, a.find('\0')), value_b = b.substr(0, b.find('\0'));
          differs("value",
                  escaped(value_a) + (a != b && value_a == value_b ? " and the bytes after it" : ""),
                  escaped(value_b));
          pushed_back = 0;
        }
        last_read = EOF;
        break;
      }
    }
    differs("end-of-file indicator", both_show_end ? std::to_string(end_indicator(ra, a_file)) : "",
            both_show_end ? std::to_string(end_indicator(rb, b_file)) : "");
    differs("error indicator", both_show_error ? std::to_string(error_indicator(ra, a_file)) : "",
            both_show_error ? std::to_string(error_indicator(rb, b_file)) : "");
    if (pushed_back == 0) pushed_at_start = false;
    if (!positions_loose && pushed_back == 0)
      differs("position", std::to_string(ra.tell(a_file)), std::to_string(rb.tell(b_file)));
    if (why.empty()) continue;
    mismatch m{i, describe(s) + ": " + first.name() + " " + why, kOpNames[static_cast<std::size_t>(s.kind)],
               differing, got_a, got_b, {}};
    // Every field of both sides, beside what differed.
    const auto complete = [](fields &f, fields state) {
      for (auto &field : state) {
        const bool shown = std::any_of(f.begin(), f.end(), [&](const auto &g) { return g.first == field.first; });
        if (!shown) f.push_back(std::move(field));
      }
    };
    fields state_a, state_b;
    add_state(state_a, ra, a_file);
    add_state(state_b, rb, b_file);
    complete(m.first_side, std::move(state_a));
    complete(m.second_side, std::move(state_b));
    for (std::size_t j = 0; j <= i; ++j) m.steps_run.push_back(describe_as_run(c.steps[j], pushed_values[j]));
    return m;
  }
  // Everything left to read, read the same.
  const std::string rest_a = read_rest(ra, a_file), rest_b = read_rest(rb, b_file);
  if (rest_a != rest_b) {
    mismatch m{c.steps.size(),
               "the rest of the stream: " + first.name() + " reads " + escaped(rest_a) + versus +
                   "reads " + escaped(rest_b),
               "the rest of the stream", {"bytes read"}, {{"bytes read", escaped(rest_a)}},
               {{"bytes read", escaped(rest_b)}}, {}};
    for (std::size_t j = 0; j < c.steps.size(); ++j)
      m.steps_run.push_back(describe_as_run(c.steps[j], pushed_values[j]));
    return m;
  }
  return std::nullopt;
}

// ---- Generating cases -------------------------------------------------------------

namespace {

// A number from 0 to n - 1, or 0 without a draw when n is 0. Cases depend on the exact sequence of
// draws, so adding, removing or reordering a draw changes what a given seed and index produce.
std::size_t below(random_engine &random, std::size_t n) {
  return n == 0 ? 0 : static_cast<std::size_t>(random() % n);
}
bool one_in(random_engine &random, std::size_t n) { return below(random, n) == 0; }

// `exact`: no byte and no line end that leaves a text-mode stream's
// positions loose (a bare LF, 0x1A), for two libraries whose runtime's
// position reports disagree there.
std::string make_content(random_engine &random, bool exact) {
  const std::size_t size_class = below(random, 100);
  if (size_class < 6) {
    // Tiny files, where the end is always near.
    static const char kBytes[] = {'K', '\n', '\r', 'x', '\x1A', '\xFF', '\0', '='};
    std::string tiny;
    for (std::size_t n = below(random, 4); n > 0; --n) tiny += kBytes[below(random, sizeof kBytes)];
    if (exact)
      for (char &c : tiny) c = c == '\n' || c == '\x1A' ? 'x' : c;
    return tiny;
  }
  const std::size_t target = size_class < 55   ? 16 + below(random, 4000)
                             : size_class < 85 ? 4000 + below(random, 36000)
                             : size_class < 96 ? 40000 + below(random, 30000)
                                               : 100000 + below(random, 300000);
  const int line_ends = exact ? (static_cast<void>(below(random, 3)), 1)
                              : static_cast<int>(below(random, 3));  // LF, CR LF, mixed
  const bool special_bytes = one_in(random, 4);
  // Files of one kind of line, some of them: a log's lines all begin with
  // a date and a time, and text over two letters has no rare byte.
  const std::size_t only_kind = one_in(random, 4) ? 6 + below(random, 2) : 24;
  long long clock = static_cast<long long>(below(random, 86400000));  // a log's time of day, in ms
  std::string content;
  while (content.size() < target) {
    std::string line;
    switch (only_kind < 24 && !one_in(random, 16) ? only_kind : below(random, 26)) {
      case 0:
        break;  // an empty line
      case 1:
        line = std::string(255, 'x');
        break;
      case 2:
        line = std::string(254, 'K');
        break;
      case 3:
        line = "K" + std::string(255, 'a');
        break;
      case 4:
        line = std::string(300 + below(random, 3000), 'a');
        break;
      case 5:
        line = "K=" + std::string(253 + below(random, 4), 'v');
        break;
      case 6: {
        // A log line: its timestamp, then fields of digits.
        clock += static_cast<long long>(below(random, 400));
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "2026-12-%02lld %02lld:%02lld:%02lld.%03lld level=%d K=%d",
                      17 + clock / 86400000, clock / 3600000 % 24, clock / 60000 % 60, clock / 1000 % 60,
                      clock % 1000, static_cast<int>(below(random, 4)), static_cast<int>(below(random, 100)));
        line = stamp;
        break;
      }
      case 7:
        // A run over two letters, long or short.
        for (std::size_t n = one_in(random, 4) ? 200 + below(random, 2000) : 20 + below(random, 60); n > 0; --n)
          line += one_in(random, 2) ? 'a' : 'b';
        break;
      default: {
        line = "K" + std::to_string(below(random, 30)) + (one_in(random, 8) ? " = " : "=");
        static const char kValue[] = "abKab= \txyz";
        for (std::size_t n = below(random, 40); n > 0; --n)
          line += kValue[below(random, sizeof kValue - 1)];
      }
    }
    if (special_bytes && one_in(random, 3)) {
      static const char kSpecial[] = {'\0', '\x1A', '\xFF', '\r'};
      const std::size_t at = below(random, line.size() + 1);
      const char special = kSpecial[below(random, sizeof kSpecial)];
      line.insert(at, 1, exact && special == '\x1A' ? '\xFF' : special);
    }
    const bool crlf = line_ends == 1 || (line_ends == 2 && one_in(random, 2));
    content += line + (crlf ? "\r\n" : "\n");
  }
  if (one_in(random, 3)) content.resize(target);  // a last line without its line feed
  if (one_in(random, 6)) {
    // A byte order mark first, as editors write one; or only its first
    // bytes, or two of them.
    static const char *const kMarks[] = {"\xEF\xBB\xBF", "\xEF\xBB\xBF", "\xEF\xBB\xBF",
                                         "\xEF\xBB", "\xEF", "\xEF\xBB\xBF\xEF\xBB\xBF"};
    content = kMarks[below(random, std::size(kMarks))] + content;
  }
  return content;
}

// What a reader of the stream in this mode sees: text mode on Windows reads
// CR LF as LF and stops at 0x1A.
std::string delivered(const std::string &content, bool text_mode, bool translates) {
  if (!(translates && text_mode)) return content;
  std::string out;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\x1A') break;
    // Only a CR directly before an LF is dropped; a lone CR is kept. "a\r\nb\x1Ac" is delivered as
    // "a\nb".
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    out += content[i];
  }
  return out;
}

// A key or pattern: mostly a piece of what the stream delivers, often from
// a line's start or ending at the stream's end, sometimes made up.
std::string make_text(random_engine &random, const std::string &seen, bool pattern) {
  std::string text;
  const std::size_t kind = below(random, 20);
  if (kind == 0 || seen.empty()) {
    static const char kMadeUp[] = "Kab=x\n\r ";
    for (std::size_t n = below(random, 6); n > 0; --n)
      text += kMadeUp[below(random, sizeof kMadeUp - 1)];
  } else if (kind == 1) {
    // Lengths around the limits: patterns of 250 to 259 characters fall on both sides of the 256
    // that are accepted, and keys of 250 to 261 on both sides of what one piece can hold.
    text.assign(pattern ? 250 + below(random, 10) : 250 + below(random, 12),
                one_in(random, 2) ? 'a' : 'x');
  } else {
    // Mostly 1 to 10 characters, at times 10 to 69, and now and then 32 to 256.
    std::size_t length = one_in(random, 6)    ? 10 + below(random, 60)
                         : one_in(random, 10) ? 32 + below(random, 225)
                                              : 1 + below(random, 10);
    std::size_t from = below(random, seen.size());
    if (kind < 10 && !pattern) {
      // From a line's start; on the first line, often from after a byte
      // order mark.
      const std::size_t line_feed = seen.rfind('\n', from);
      // If the byte picked is itself a line feed, this is the start of the following line. For a
      // feed at the very end that is seen.size(), and the text comes out empty.
      from = line_feed == std::string::npos ? 0 : line_feed + 1;
      // Two times in three the key starts after the mark, as a user would write it; otherwise the
      // mark is part of the key.
      if (from == 0 && seen.compare(0, 3, "\xEF\xBB\xBF") == 0 && !one_in(random, 3)) from = 3;
    } else if (kind == 2) {
      // Only patterns get here, as keys of this kind took the branch above. A match that ends with
      // the last byte tests the search at the very end of the file.
      length = std::min(length, seen.size());
      from = seen.size() - length;  // ending at the stream's end
    }
    text = seen.substr(std::min(from, seen.size()), length);
  }
  return text.substr(0, text.find('\0'));  // a string ends at its first NUL
}

test_case make_random_case(random_engine &random, const case_abilities &abilities) {
  test_case c;
  c.text_mode = one_in(random, 2) && abilities.text_mode;
  if (abilities.library_streams) {
    static const int kSizes[] = {2, 3, 4, 7, 64, 100, 512, 4096, 5000, 16384, 20000};
    switch (below(random, 6)) {
      case 0:
        c.buffer = buffering::none;
        break;
      case 1:
        c.buffer = buffering::sized;
        c.buffer_size = kSizes[below(random, std::size(kSizes))];
        break;
      case 2:
        c.buffer = buffering::own;
        c.buffer_size = kSizes[below(random, std::size(kSizes))];
        break;
      default:
        break;
    }
  }
  c.content = make_content(random, abilities.positions_exact && c.text_mode);
  // An unbuffered stream, or one with a buffer of a few bytes, makes a
  // system call every few bytes: its files stay short enough for the run
  // to stay short, and still cross 4 and 16 KiB.
  if ((c.buffer == buffering::none ||
       (c.buffer != buffering::runtime_default && c.buffer_size < 64)) &&
      c.content.size() > 20000)
    c.content.resize(16384 + below(random, 3616));
  const std::string seen = delivered(c.content, c.text_mode, abilities.text_mode_translates);
  const bool loose_positions = abilities.text_mode_translates && c.text_mode;
  const std::size_t steps = 4 + below(random, 36);
  for (std::size_t i = 0; i < steps; ++i) {
    step s{op::read_char, 0, {}};
    const std::size_t roll = below(random, 100);
    const std::int64_t size = static_cast<std::int64_t>(c.content.size());
    if (roll < 12) {
      s.kind = op::lookup;
      s.text = make_text(random, seen, false);
    } else if (roll < 26) {
      s.kind = op::lookup_mode;
      s.text = make_text(random, seen, false);
      static const std::int32_t kModes[] = {0, 1, 1, 1, 5, -1};
      s.number = kModes[below(random, std::size(kModes))];
    } else if (roll < 40) {
      s.kind = op::pattern_seek;
      s.text = make_text(random, seen, true);
      static const std::int32_t kModes[] = {0, 1, 1, 1, 5, -1};
      s.number = kModes[below(random, std::size(kModes))];
    } else if (roll < 50) {
      s.kind = op::read_char;
    } else if (roll < 58) {
      s.kind = op::read_line;
      s.number = one_in(random, 4) ? 1 + static_cast<std::int64_t>(below(random, 4))
                                   : 2 + static_cast<std::int64_t>(below(random, 300));
    } else if (roll < 62) {
      if (!abilities.library_streams) continue;
      s.kind = op::read_block;
      s.number = 1 + static_cast<std::int64_t>(one_in(random, 3) ? below(random, 20000)
                                                                 : below(random, 300));
    } else if (roll < 68) {
      if (!abilities.library_streams || abilities.positions_exact) continue;
      s.kind = op::push_back;
      s.number = one_in(random, 3) ? static_cast<std::int64_t>(below(random, 256)) : -1;
    } else if (roll < 75) {
      s.kind = op::seek_set;
      // Text mode: only the beginning is a position that C lets a caller
      // make up; the others come from ftell (seek_saved).
      s.number = loose_positions || one_in(random, 4)
                     ? 0
                     : static_cast<std::int64_t>(below(random, c.content.size() + 8));
    } else if (roll < 80) {
      s.kind = op::seek_current;
      s.number = loose_positions ? 0 : static_cast<std::int64_t>(below(random, 41)) - 20;
    } else if (roll < 83) {
      s.kind = op::seek_end;
      s.number =
          loose_positions
              ? 0
              : -static_cast<std::int64_t>(below(random, static_cast<std::size_t>(size) + 1));
    } else if (roll < 90) {
      s.kind = op::tell_save;
      s.number = static_cast<std::int64_t>(below(random, kSlots));
    } else if (roll < 96) {
      s.kind = op::seek_saved;
      s.number = static_cast<std::int64_t>(below(random, kSlots));
    } else if (roll < 98) {
      if (!abilities.library_streams) continue;
      s.kind = op::set_error;
    } else {
      if (!abilities.library_streams) continue;
      s.kind = op::clear_error;
    }
    c.steps.push_back(s);
  }
  return c;
}

}  // namespace

// Depends only on its arguments: a failure is reproduced from its seed and index, without running
// the cases before it, as long as the abilities are the same.
test_case make_case(std::int64_t seed, std::int64_t index, const case_abilities &abilities) {
  std::seed_seq seeds{static_cast<std::uint64_t>(seed), static_cast<std::uint64_t>(index)};
  random_engine random(seeds);
  return make_random_case(random, abilities);
}

// ---- Shrinking a failing case -------------------------------------------------

test_case shrink(test_case c, std::size_t first_failing_step, stream_side &first,
                 stream_side &second, double seconds, run_options options,
                 const std::function<bool(const mismatch &)> &same_fault) {
  const auto still_fails = [&](const test_case &smaller) {
    const std::optional<mismatch> m = run_case(smaller, first, second, nullptr, options);
    return m.has_value() && (!same_fault || same_fault(*m));
  };
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  const auto in_time = [&deadline] { return std::chrono::steady_clock::now() < deadline; };
  if (first_failing_step + 1 < c.steps.size()) c.steps.resize(first_failing_step + 1);
  // Fewer steps.
  for (bool changed = true; changed && in_time();) {
    changed = false;
    for (std::size_t i = c.steps.size(); i-- > 0 && in_time();) {
      test_case fewer = c;
      fewer.steps.erase(fewer.steps.begin() + static_cast<std::ptrdiff_t>(i));
      if (still_fails(fewer)) {
        c = std::move(fewer);
        changed = true;
      }
    }
  }
  // The default buffer, or a smaller one.
  if (c.buffer != buffering::runtime_default) {
    test_case plain_buffer = c;
    plain_buffer.buffer = buffering::runtime_default;
    plain_buffer.buffer_size = 0;
    if (still_fails(plain_buffer)) c = std::move(plain_buffer);
  }
  // A shorter file: chunks removed, from large ones to single bytes.
  for (std::size_t chunk = std::max<std::size_t>(1, c.content.size() / 2); chunk >= 1 && in_time();
       chunk /= 2) {
    for (std::size_t at = 0; at < c.content.size() && in_time();) {
      test_case shorter = c;
      shorter.content.erase(at, chunk);
      if (still_fails(shorter))
        c = std::move(shorter);
      else
        at += chunk;
    }
    if (chunk == 1) break;
  }
  // Shorter keys and patterns, and smaller numbers.
  for (std::size_t i = 0; i < c.steps.size() && in_time(); ++i) {
    while (!c.steps[i].text.empty() && in_time()) {
      test_case shorter = c;
      shorter.steps[i].text.pop_back();
      if (!still_fails(shorter)) break;
      c = std::move(shorter);
    }
  }
  return c;
}

// ---- Failures and runs ------------------------------------------------------

failure examine_failure(const test_case &c, const mismatch &first, std::int64_t index,
                        std::int64_t seed, stream_side &a, stream_side &b) {
  failure f;
  f.index = index;
  f.seed = seed;
  f.original = c;
  f.first = first;
  f.smallest = shrink(c, first.at_step, a, b);
  // Run once more to get the step and message of the smallest case, which may differ from those of
  // the original.
  f.smallest_failure = run_case(f.smallest, a, b);
  const std::string path = unique_temp_path("brisalun-differential-case");
  const std::string text = case_text(f.smallest);
  // Binary mode writes the text's line feeds as they are on every platform.
  if (std::FILE *out = std::fopen(path.c_str(), "wb")) {
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered bytes may only be written then. On failure the path stays
    // empty and the report leaves it out.
    if (std::fclose(out) == 0 && written) f.case_file = path;
  }
  return f;
}

std::string failure_text(const failure &f) {
  // A negative index marks a case that was read from a file and so has no seed to name.
  const std::string origin =
      f.index >= 0 ? "case " + std::to_string(f.index) + " of seed " + std::to_string(f.seed)
                   : std::string("the replayed case");
  std::string out = "MISMATCH in " + origin + " at step " + std::to_string(f.first.at_step) +
                    ": " + f.first.what + "\n  original case: " + describe_setup(f.original) +
                    ", file of " + std::to_string(f.original.content.size()) + " bytes, " +
                    std::to_string(f.original.steps.size()) + " steps\n";
  // The raised limit shows a file of up to 400 bytes in full, and otherwise its first and last
  // 200.
  out += "  smallest failing case found: " + describe_setup(f.smallest) + "\n    file " +
         escaped(f.smallest.content, 400) + "\n";
  for (std::size_t i = 0; i < f.smallest.steps.size(); ++i)
    out += "    " + std::to_string(i) + ": " + describe(f.smallest.steps[i]) + "\n";
  if (f.smallest_failure)
    out += "    fails at step " + std::to_string(f.smallest_failure->at_step) + ": " +
           f.smallest_failure->what + "\n";
  if (!f.case_file.empty()) out += "  case file: " + f.case_file + "\n";
  return out;
}

// Runs consecutive cases until the count or the time is used up or one fails. The returned
// next_index is the first case not yet run, so a later call can go on from there.
random_run run_random_cases(std::int64_t seed, std::int64_t first_index, std::int64_t cases,
                            double seconds, stream_side &a, stream_side &b,
                            const std::function<void(const random_run &)> &progress) {
  using clock = std::chrono::steady_clock;
  const case_abilities abilities = abilities_of(a.runtime(), b.runtime());
  random_run run;
  const auto start = clock::now();
  auto next_progress = start + std::chrono::seconds(1);
  const auto elapsed = [&start] { return std::chrono::duration<double>(clock::now() - start).count(); };
  for (run.next_index = first_index; run.next_index - first_index < cases; ++run.next_index) {
    // Zero or less means no time limit. The clock is read between cases, so a case under way is
    // finished first.
    if (seconds > 0 && elapsed() >= seconds) break;
    const test_case c = make_case(seed, run.next_index, abilities);
    if (const std::optional<mismatch> m = run_case(c, a, b, &run.tally)) {
      run.failed = examine_failure(c, *m, run.next_index, seed, a, b);
      // The break skips the loop's own increment, and without this a resumed run would begin with
      // the failing case again.
      ++run.next_index;
      break;
    }
    // Called at most about once a second and only between cases, with the seconds brought up to
    // date first. An empty function turns it off.
    if (progress && clock::now() >= next_progress) {
      run.seconds = elapsed();
      progress(run);
      next_progress = clock::now() + std::chrono::seconds(1);
    }
  }
  // After a failure this includes the time spent on shrinking.
  run.seconds = elapsed();
  return run;
}

}  // namespace brisalun_check
