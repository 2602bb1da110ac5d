// Differential random test of the three stream exports.  Random files
// (LF and CR LF lines, empty lines, lines of 255 characters and more, NUL,
// 0x1A and 0xFF bytes, sizes up to a few hundred KiB) are opened twice the
// same way (binary or text mode, with the same buffering), and random
// sequences of the caller's own reads, pushed-back bytes and seeks
// interleaved with the exports run on both streams: on the first through
// the library, on the second through a plain character-at-a-time reader of
// the same operations, written from the exports' contracts (position
// report, seek, fgetc or fgets with a 256-byte line buffer, seek back).
// After every step the two must agree: results, the whole destination
// buffer, the end-of-file and error indicators, and the position wherever
// the runtime reports it reliably; the bytes read by the later steps and,
// at the end, everything left in both streams.
//
// Environment:
//   BRISALUN_DIFFERENTIAL_CASES  how many cases (default below)
//   BRISALUN_DIFFERENTIAL_SEED   the seed of case 0 (default below)
//   BRISALUN_DIFFERENTIAL_REPLAY a case file written by an earlier failure:
//                                runs that case alone
// On a mismatch the test shrinks the case (fewer steps, a shorter file, the
// default buffer) while it still fails, prints it, and writes it to a case
// file for BRISALUN_DIFFERENTIAL_REPLAY.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "brisalun_dll.h"
#include "test_files.h"

#if defined(BRISALUN_ENGINE_STREAMS)
#include "platform/engine_streams.h"
#endif

#ifndef BRISALUN_DIFFERENTIAL_DEFAULT_CASES
#define BRISALUN_DIFFERENTIAL_DEFAULT_CASES 1200
#endif

namespace {

// Text mode translates only on Windows' C runtimes; the engine's streams
// read every byte as it is.
#if defined(_WIN32) && !defined(BRISALUN_ENGINE_STREAMS)
constexpr bool kTextModeTranslates = true;
#else
constexpr bool kTextModeTranslates = false;
#endif
constexpr bool kLibraryStreams = test_files::kLibraryStreams;

// ---- Cases --------------------------------------------------------------

enum class op {
  read_char,     // fgetc
  push_back,     // ungetc of `number` (0..255), or of the byte last read when negative
  read_line,     // fgets with a buffer of `number` bytes
  read_block,    // fread of `number` bytes
  seek_set,      // fseek(number, SEEK_SET)
  seek_current,  // fseek(number, SEEK_CUR)
  seek_end,      // fseek(number, SEEK_END)
  tell_save,     // ftell into slot `number`
  seek_saved,    // fseek to what ftell put into slot `number`
  set_error,     // fputc on the read-only stream: sets the error indicator
  clear_error,   // clearerr
  lookup,        // GetStringItem(text)
  lookup_mode,   // GetStringItem_mode(text, number)
  pattern_seek,  // Move_File_Pointer_next_string(text, number)
};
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
constexpr int kSlots = 4;

struct step {
  op kind;
  std::int64_t number = 0;
  std::string text;  // key or pattern
};

enum class buffering { runtime_default, none, sized, own };

struct test_case {
  std::string content;
  bool text_mode = false;
  buffering buffer = buffering::runtime_default;
  int buffer_size = 0;
  std::vector<step> steps;
};

std::string escaped(const std::string &bytes, std::size_t limit = 160) {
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
  return out;
}

// ---- Case files, for replaying a failure ------------------------------------

std::string to_hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

std::string from_hex(const std::string &hex) {
  if (hex == "-") return "";
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string case_file_text(const test_case &c) {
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

test_case read_case_file(const std::string &path) {
  const std::string text = test_files::read_text(path);
  if (text.empty()) throw std::runtime_error("cannot read the case file " + path);
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find_first_of(" \r\n", at);
    const std::string word =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!word.empty()) words.push_back(word);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  test_case c;
  for (std::size_t i = 0; i < words.size(); ++i) {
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
      step s{static_cast<op>(std::stoi(next()))};
      s.number = std::stoll(next());
      s.text = from_hex(next());
      c.steps.push_back(s);
    }
  }
  return c;
}

// ---- The plain reader: the exports' contracts, a character or line at a time

using test_files::position;
using test_files::read_char;
using test_files::read_line;

// An absolute seek; a seek that succeeds also clears the end-of-file
// indicator (not every Windows runtime's 64-bit seek does so itself).
bool plain_seek(std::FILE *f, std::int64_t where) {
#if defined(BRISALUN_ENGINE_STREAMS)
  return engine_fseek(f, static_cast<long>(where), SEEK_SET) == 0;
#else
#if defined(_WIN32)
  if (_fseeki64(f, where, SEEK_SET) != 0) return false;
#else
  if (fseeko(f, where, SEEK_SET) != 0) return false;
#endif
  if (!std::ferror(f)) std::clearerr(f);
  return true;
#endif
}

// A search that starts at offset 0 matches the key after a byte order mark
// (EF BB BF) that begins the first piece.
char *plain_lookup(std::FILE *f, const char *key, char *value, bool from_beginning,
                   bool restore_when_found) {
  const std::int64_t entry = position(f);
  const std::size_t key_length = std::strlen(key);
  value[0] = '\0';
  bool found = false;
  if (from_beginning) plain_seek(f, 0);
  char line[256];
  for (bool first = from_beginning || entry == 0; read_line(line, sizeof line, f) != nullptr;
       first = false) {
    const char *text = line;
    if (first && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0) text += 3;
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
  if (!found || restore_when_found) plain_seek(f, entry);
  return value;
}

int plain_pattern_seek(std::FILE *f, const std::string &pattern, std::int32_t start_mode) {
  // The library refuses a pattern longer than 256 characters without
  // touching the stream.
  if (pattern.size() > 256) return 0;
  const std::int64_t entry = position(f);
  if (start_mode == 0) plain_seek(f, 0);
  bool found = false;
  if (!pattern.empty()) {
    std::string read;  // the bytes read so far, the last pattern.size() of them at least
    for (int c; (c = read_char(f)) != EOF;) {
      read += static_cast<char>(c);
      if (read.size() >= pattern.size() &&
          read.compare(read.size() - pattern.size(), pattern.size(), pattern) == 0) {
        found = true;
        break;
      }
      if (read.size() > 4096) read.erase(0, read.size() - pattern.size());
    }
  }
  if (!found) plain_seek(f, entry);
  return found ? 1 : 0;
}

// ---- Running a case ---------------------------------------------------------

// A stream of the case's file, opened and buffered as the case says.  The
// buffer of the caller's own outlives the stream.
class case_stream {
 public:
  case_stream(const std::string &path, const test_case &c)
      : buffer_(c.buffer == buffering::own ? static_cast<std::size_t>(c.buffer_size) : 0) {
    stream_ = test_files::open_stream(path, c.text_mode ? "r" : "rb");
    if (!stream_) throw std::runtime_error("cannot open " + path);
#if !defined(BRISALUN_ENGINE_STREAMS)
    std::FILE *f = stream_.get();
    switch (c.buffer) {
      case buffering::runtime_default:
        break;
      case buffering::none:
        std::setvbuf(f, nullptr, _IONBF, 0);
        break;
      case buffering::sized:
        std::setvbuf(f, nullptr, _IOFBF, static_cast<std::size_t>(c.buffer_size));
        break;
      case buffering::own:
        std::setvbuf(f, buffer_.data(), _IOFBF, buffer_.size());
        break;
    }
#endif
  }
  std::FILE *get() const { return stream_.get(); }

 private:
  std::vector<char> buffer_;
  test_files::stream stream_;
};

int end_indicator(std::FILE *f) { return test_files::at_end(f) ? 1 : 0; }
int error_indicator([[maybe_unused]] std::FILE *f) {
#if defined(BRISALUN_ENGINE_STREAMS)
  return 0;  // the engine shows none
#else
  return std::ferror(f) != 0 ? 1 : 0;
#endif
}

int caller_seek(std::FILE *f, std::int64_t offset, int origin) {
#if defined(BRISALUN_ENGINE_STREAMS)
  return engine_fseek(f, static_cast<long>(offset), origin);
#elif defined(_WIN32)
  return _fseeki64(f, offset, origin);
#else
  return fseeko(f, offset, origin);
#endif
}

struct counts {
  long long cases = 0;
  long long steps = 0;
  long long exports = 0;
  long long text_mode_cases = 0;
  long long content_bytes = 0;
};

// Runs the case on two fresh streams; the first mismatch, described, and
// the step it came at (steps.size() for the final read of what is left).
struct mismatch {
  std::size_t at_step;
  std::string what;
};

std::optional<mismatch> run_case(const test_case &c, counts *tally = nullptr) {
  const test_files::temp_file file(c.content, "brisalun-differential");
  const case_stream library_stream(file.path(), c);
  const case_stream plain_stream(file.path(), c);
  std::FILE *const lib = library_stream.get();
  std::FILE *const plain = plain_stream.get();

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
  const bool positions_loose = kTextModeTranslates && c.text_mode &&
                               (bare_line_feed || c.content.find('\x1A') != std::string::npos);
  std::size_t pushed_back = 0;  // unread pushed-back bytes, or more
  int last_read = EOF;
  std::array<std::int64_t, kSlots> saved_lib{}, saved_plain{};

  if (tally != nullptr) {
    ++tally->cases;
    tally->content_bytes += static_cast<long long>(c.content.size());
    if (c.text_mode) ++tally->text_mode_cases;
  }
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const step &s = c.steps[i];
    std::string why;
    if (tally != nullptr) ++tally->steps;
    switch (s.kind) {
      case op::read_char: {
        const int a = read_char(lib), b = read_char(plain);
        if (a != b)
          why = std::string() + "fgetc gave " + std::to_string(a) + ", the plain reader " +
                std::to_string(b);
        last_read = a;
        if (a != EOF && pushed_back > 0) --pushed_back;
        break;
      }
      case op::push_back: {
#if !defined(BRISALUN_ENGINE_STREAMS)
        int value = s.number >= 0 ? static_cast<int>(s.number & 0xFF) : last_read;
        if (value == EOF) value = 'q';
        const int a = std::ungetc(value, lib), b = std::ungetc(value, plain);
        if (a != b)
          why = std::string() + "ungetc gave " + std::to_string(a) + ", the plain reader " +
                std::to_string(b);
        if (a != EOF) ++pushed_back;
        last_read = EOF;
#endif
        break;
      }
      case op::read_line: {
        const int size = static_cast<int>(s.number);
        std::string a(static_cast<std::size_t>(size) + 1, '\xCC'), b = a;
        const bool got_a = read_line(a.data(), size, lib) != nullptr;
        const bool got_b = read_line(b.data(), size, plain) != nullptr;
        if (got_a != got_b || a != b)
          why = std::string() + "fgets(" + std::to_string(size) + ") gave " +
                (got_a ? escaped(a.substr(0, a.find('\0'))) : "null") + ", the plain reader " +
                (got_b ? escaped(b.substr(0, b.find('\0'))) : "null");
        // The characters read, or fewer where the line holds a NUL: the
        // count then stays high, which only skips a comparison.
        if (got_a) pushed_back -= std::min(pushed_back, std::strlen(a.c_str()));
        last_read = EOF;
        break;
      }
      case op::read_block: {
#if !defined(BRISALUN_ENGINE_STREAMS)
        const std::size_t size = static_cast<std::size_t>(s.number);
        std::string a(size, '\xCC'), b = a;
        const std::size_t got_a = std::fread(a.data(), 1, size, lib);
        const std::size_t got_b = std::fread(b.data(), 1, size, plain);
        a.resize(got_a);
        b.resize(got_b);
        if (a != b)
          why = std::string() + "fread(" + std::to_string(size) + ") gave " + escaped(a) +
                ", the plain reader " + escaped(b);
        pushed_back -= std::min(pushed_back, got_a);
        last_read = a.empty() ? EOF : static_cast<unsigned char>(a.back());
#endif
        break;
      }
      case op::seek_set:
      case op::seek_current:
      case op::seek_end:
      case op::seek_saved: {
        const int origin = s.kind == op::seek_current ? SEEK_CUR
                           : s.kind == op::seek_end   ? SEEK_END
                                                      : SEEK_SET;
        const bool saved = s.kind == op::seek_saved;
        const std::size_t slot = static_cast<std::size_t>(s.number) % kSlots;
        const int a = caller_seek(lib, saved ? saved_lib[slot] : s.number, origin);
        const int b = caller_seek(plain, saved ? saved_plain[slot] : s.number, origin);
        if (a != b)
          why = std::string() + "fseek gave " + std::to_string(a) + ", the plain reader " +
                std::to_string(b);
        if (a == 0) pushed_back = 0;
        last_read = EOF;
        break;
      }
      case op::tell_save: {
        const std::size_t slot = static_cast<std::size_t>(s.number) % kSlots;
        saved_lib[slot] = position(lib);
        saved_plain[slot] = position(plain);
        break;  // compared below, where it can be trusted
      }
      case op::set_error: {
#if !defined(BRISALUN_ENGINE_STREAMS)
        const int a = std::fputc('w', lib), b = std::fputc('w', plain);
        if (a != b)
          why = std::string() + "fputc gave " + std::to_string(a) + ", the plain reader " +
                std::to_string(b);
#endif
        break;
      }
      case op::clear_error:
#if !defined(BRISALUN_ENGINE_STREAMS)
        std::clearerr(lib);
        std::clearerr(plain);
#endif
        break;
      case op::lookup:
      case op::lookup_mode:
      case op::pattern_seek: {
        if (tally != nullptr) ++tally->exports;
        std::string a(300, '\xCC'), b = a;
        const std::int32_t mode = static_cast<std::int32_t>(s.number);
        if (s.kind == op::pattern_seek) {
          const int got_a = Move_File_Pointer_next_string(lib, s.text.c_str(), mode);
          const int got_b = plain_pattern_seek(plain, s.text, mode);
          if (got_a != got_b)
            why = std::string() + "result " + std::to_string(got_a) + ", the plain reader's " +
                  std::to_string(got_b);
          if (s.text.size() <= 256) pushed_back = 0;
        } else {
          const bool mode_call = s.kind == op::lookup_mode;
          char *const got_a = mode_call ? GetStringItem_mode(lib, s.text.c_str(), a.data(), mode)
                                        : GetStringItem(lib, s.text.c_str(), a.data());
          plain_lookup(plain, s.text.c_str(), b.data(), !mode_call || mode == 0, !mode_call);
          if (got_a != a.data())
            why = std::string() + "the result is not the destination buffer";
          else if (a != b)
            why = std::string() + "value " + escaped(a.substr(0, a.find('\0'))) +
                  ", the plain reader's " + escaped(b.substr(0, b.find('\0'))) +
                  (a.substr(0, a.find('\0')) == b.substr(0, b.find('\0'))
                       ? " (they differ after the terminator)"
                       : "");
          pushed_back = 0;
        }
        last_read = EOF;
        break;
      }
    }
    if (why.empty()) {
      const int eof_a = end_indicator(lib), eof_b = end_indicator(plain);
      const int error_a = error_indicator(lib), error_b = error_indicator(plain);
      if (eof_a != eof_b)
        why = std::string() + "end-of-file indicator " + std::to_string(eof_a) +
              ", the plain reader's " + std::to_string(eof_b);
      else if (error_a != error_b)
        why = std::string() + "error indicator " + std::to_string(error_a) +
              ", the plain reader's " + std::to_string(error_b);
      else if (!positions_loose && pushed_back == 0) {
        const std::int64_t at_a = position(lib), at_b = position(plain);
        if (at_a != at_b)
          why = std::string() + "ftell " + std::to_string(at_a) + ", the plain reader's " +
                std::to_string(at_b);
      }
    }
    if (!why.empty()) return mismatch{i, describe(s) + ": " + why};
  }
  // Everything left to read, read the same.
  std::string rest_a, rest_b;
  for (int c; (c = read_char(lib)) != EOF;) rest_a += static_cast<char>(c);
  for (int c; (c = read_char(plain)) != EOF;) rest_b += static_cast<char>(c);
  if (rest_a != rest_b)
    return mismatch{c.steps.size(), "the rest of the stream reads " + escaped(rest_a) +
                                        ", the plain reader's " + escaped(rest_b)};
  return std::nullopt;
}

// ---- Generating cases -------------------------------------------------------

using random_engine = std::mt19937_64;

std::size_t below(random_engine &random, std::size_t n) {
  return n == 0 ? 0 : static_cast<std::size_t>(random() % n);
}
bool one_in(random_engine &random, std::size_t n) { return below(random, n) == 0; }

std::string make_content(random_engine &random) {
  const std::size_t size_class = below(random, 100);
  if (size_class < 6) {
    // Tiny files, where the end is always near.
    static const char kBytes[] = {'K', '\n', '\r', 'x', '\x1A', '\xFF', '\0', '='};
    std::string tiny;
    for (std::size_t n = below(random, 4); n > 0; --n) tiny += kBytes[below(random, sizeof kBytes)];
    return tiny;
  }
  const std::size_t target = size_class < 55   ? 16 + below(random, 4000)
                             : size_class < 85 ? 4000 + below(random, 36000)
                             : size_class < 96 ? 40000 + below(random, 30000)
                                               : 100000 + below(random, 300000);
  const int line_ends = static_cast<int>(below(random, 3));  // LF, CR LF, mixed
  const bool special_bytes = one_in(random, 4);
  std::string content;
  while (content.size() < target) {
    std::string line;
    switch (below(random, 24)) {
      case 0:
        break;  // an empty line
      case 1:
        line.assign(255, 'x');
        break;
      case 2:
        line.assign(254, 'K');
        break;
      case 3:
        line = "K" + std::string(255, 'a');
        break;
      case 4:
        line.assign(300 + below(random, 3000), 'a');
        break;
      case 5:
        line = "K=" + std::string(253 + below(random, 4), 'v');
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
      line.insert(below(random, line.size() + 1), 1, kSpecial[below(random, sizeof kSpecial)]);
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
    content.insert(0, kMarks[below(random, std::size(kMarks))]);
  }
  return content;
}

// What a reader of the stream in this mode sees: text mode on Windows reads
// CR LF as LF and stops at 0x1A.
std::string delivered(const std::string &content, bool text_mode) {
  if (!(kTextModeTranslates && text_mode)) return content;
  std::string out;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\x1A') break;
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
    text.assign(pattern ? 250 + below(random, 10) : 250 + below(random, 12),
                one_in(random, 2) ? 'a' : 'x');
  } else {
    std::size_t length = one_in(random, 6) ? 10 + below(random, 60) : 1 + below(random, 10);
    std::size_t from = below(random, seen.size());
    if (kind < 10 && !pattern) {
      // From a line's start; on the first line, often from after a byte
      // order mark.
      const std::size_t line_feed = seen.rfind('\n', from);
      from = line_feed == std::string::npos ? 0 : line_feed + 1;
      if (from == 0 && seen.compare(0, 3, "\xEF\xBB\xBF") == 0 && !one_in(random, 3)) from = 3;
    } else if (kind == 2) {
      length = std::min(length, seen.size());
      from = seen.size() - length;  // ending at the stream's end
    }
    text = seen.substr(std::min(from, seen.size()), length);
  }
  return text.substr(0, text.find('\0'));  // a string ends at its first NUL
}

test_case make_case(random_engine &random) {
  test_case c;
  c.text_mode = one_in(random, 2);
  if (kLibraryStreams) {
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
  c.content = make_content(random);
  // An unbuffered stream, or one with a buffer of a few bytes, makes a
  // system call every few bytes: its files stay short enough for the run
  // to stay short, and still cross 4 and 16 KiB.
  if ((c.buffer == buffering::none ||
       (c.buffer != buffering::runtime_default && c.buffer_size < 64)) &&
      c.content.size() > 20000)
    c.content.resize(16384 + below(random, 3616));
  const std::string seen = delivered(c.content, c.text_mode);
  const bool loose_positions = kTextModeTranslates && c.text_mode;
  const std::size_t steps = 4 + below(random, 36);
  for (std::size_t i = 0; i < steps; ++i) {
    step s{op::read_char};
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
      if (!kLibraryStreams) continue;
      s.kind = op::read_block;
      s.number = 1 + static_cast<std::int64_t>(one_in(random, 3) ? below(random, 20000)
                                                                 : below(random, 300));
    } else if (roll < 68) {
      if (!kLibraryStreams) continue;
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
      if (!kLibraryStreams) continue;
      s.kind = op::set_error;
    } else {
      if (!kLibraryStreams) continue;
      s.kind = op::clear_error;
    }
    c.steps.push_back(s);
  }
  return c;
}

// ---- Shrinking a failing case -------------------------------------------------

bool still_fails(const test_case &c) { return run_case(c).has_value(); }

test_case shrink(test_case c, std::size_t first_failing_step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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

std::int64_t environment_number(const char *name, std::int64_t fallback) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoll(value, nullptr, 10) : fallback;
}

void report_failure(const test_case &original, const mismatch &first, const std::string &origin) {
  std::printf("MISMATCH in %s at step %s: %s\n  original case: %s, file of %s bytes, %s steps\n",
              origin.c_str(), std::to_string(first.at_step).c_str(), first.what.c_str(),
              describe_setup(original).c_str(), std::to_string(original.content.size()).c_str(),
              std::to_string(original.steps.size()).c_str());
  const test_case small = shrink(original, first.at_step);
  const std::optional<mismatch> small_failure = run_case(small);
  std::printf("  smallest failing case found: %s\n    file %s\n", describe_setup(small).c_str(),
              escaped(small.content, 400).c_str());
  for (std::size_t i = 0; i < small.steps.size(); ++i)
    std::printf("    %s: %s\n", std::to_string(i).c_str(), describe(small.steps[i]).c_str());
  if (small_failure)
    std::printf("    fails at step %s: %s\n", std::to_string(small_failure->at_step).c_str(),
                small_failure->what.c_str());
  const std::string path = test_files::temp_directory() + "/brisalun-differential-case.txt";
  const std::string text = case_file_text(small);
  if (std::FILE *out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::printf("  replay: BRISALUN_DIFFERENTIAL_REPLAY=%s (written there)\n", path.c_str());
  }
  std::fflush(stdout);
}

TEST(StreamDifferential, RandomCallerOperationsAndExportsAgreeWithAPlainReader) {
  if (const char *replay = std::getenv("BRISALUN_DIFFERENTIAL_REPLAY");
      replay != nullptr && *replay != '\0') {
    const test_case c = read_case_file(replay);
    const std::optional<mismatch> failure = run_case(c);
    if (failure) {
      report_failure(c, *failure, std::string("the case file ") + replay);
      FAIL() << "the replayed case fails at step " << failure->at_step << ": " << failure->what;
    }
    return;
  }
  const std::int64_t cases =
      environment_number("BRISALUN_DIFFERENTIAL_CASES", BRISALUN_DIFFERENTIAL_DEFAULT_CASES);
  const std::int64_t seed = environment_number("BRISALUN_DIFFERENTIAL_SEED", 20261217);
  counts tally;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t index = 0; index < cases; ++index) {
    std::seed_seq seeds{static_cast<std::uint64_t>(seed), static_cast<std::uint64_t>(index)};
    random_engine random(seeds);
    const test_case c = make_case(random);
    const std::optional<mismatch> failure = run_case(c, &tally);
    if (failure) {
      report_failure(c, *failure,
                     "case " + std::to_string(index) + " of seed " + std::to_string(seed) +
                         " (BRISALUN_DIFFERENTIAL_SEED=" + std::to_string(seed) + ")");
      FAIL() << "case " << index << " of seed " << seed << " fails at step " << failure->at_step
             << ": " << failure->what;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string summary =
      std::to_string(tally.cases) + " cases (" + std::to_string(tally.text_mode_cases) +
      " in text mode), " + std::to_string(tally.steps) + " steps, " +
      std::to_string(tally.exports) + " export calls, " + std::to_string(tally.content_bytes) +
      " bytes of files, seed " + std::to_string(seed) + ", " +
      std::to_string(static_cast<int>(seconds + 0.5)) + " s";
  std::printf("differential: %s\n", summary.c_str());
}

}  // namespace
