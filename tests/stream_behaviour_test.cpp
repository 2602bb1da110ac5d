// What the stream exports leave in the caller's stream, on whichever stream
// adapter this build reads through: stream buffers of every size (a match
// may run across refills, a buffer may be shorter than the pattern, a NUL
// byte may begin a refill), reads that deliver a few bytes at a time, reads
// of uneven sizes (a long read, then shorter ones), bytes pushed back with
// ungetc, a sticky end-of-file, an error indicator set before the call, the
// stream's lock after the call, and -- where the buffer is read directly --
// no system call when the buffer already holds what a call needs, and a
// wide-oriented stream left as it is.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brisalun_dll.h"
#if !defined(_WIN32)
#include "fuzz/fuzz_support.h"
#endif
#include "streams/stream_io.h"
#include "stream_models.h"
#include "test_files.h"

namespace {

using test_files::position;
using test_files::seek;
using test_files::temp_file;

// Buffer modes of the caller's stream: unbuffered, tiny, odd-sized, default.
// The run-time engine's streams keep a buffer of their own choosing.
struct buffering {
  int mode;
  std::size_t size;
};
#if defined(BRISALUN_ENGINE_STREAMS)
const buffering kBufferings[] = {{_IOFBF, 0}};
#else
const buffering kBufferings[] = {{_IONBF, 0}, {_IOFBF, 2}, {_IOFBF, 7}, {_IOFBF, 64}, {_IOFBF, 0}};
#endif

// The caller's stream with a buffer of the caller's own: glibc keeps its
// default buffer when asked for a size without one.
class buffered_stream {
 public:
  buffered_stream(const temp_file &file, buffering b) : buffer_(b.size), stream_(file.open()) {
    if (b.mode == _IONBF) std::setvbuf(stream_.get(), nullptr, _IONBF, 0);
    else if (b.size != 0) std::setvbuf(stream_.get(), buffer_.data(), _IOFBF, b.size);
  }
  std::FILE *get() const { return stream_.get(); }

 private:
  std::vector<char> buffer_;  // outlives the stream, which is closed first
  test_files::stream stream_;
};

TEST(StreamBuffers, SeeksAndLookupsAgreeWithTheModelsWhateverTheBuffer) {
  std::mt19937 random(11);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    while (text.size() < 200 + random() % 900) {
      text += "K" + std::to_string(random() % 5) + "=" + std::string(random() % 4, 'v');
      text += random() % 7 == 0 ? std::string(260, 'w') : "";  // a line longer than a piece
      text += "\n";
    }
    const std::string key = "K" + std::to_string(random() % 6) + "=";
    std::string pattern = text.substr(random() % text.size(), 1 + random() % 12);
    if (round % 5 == 0) pattern = std::string(1 + random() % 60, 'w') + "\nK";
    const std::size_t start = random() % (text.size() + 1);
    const temp_file file(text);
    for (const buffering b : kBufferings) {
      SCOPED_TRACE(b.size);
      const buffered_stream stream(file, b);
      char value[256];

      seek(stream.get(), static_cast<std::int64_t>(start));
      const stream_models::lookup_result lookup = stream_models::lookup(text, key, start);
      GetStringItem_mode(stream.get(), key.c_str(), value, 1);
      EXPECT_EQ(value, lookup.value);
      EXPECT_EQ(position(stream.get()), static_cast<std::int64_t>(lookup.found ? lookup.end : start));

      seek(stream.get(), static_cast<std::int64_t>(start));
      const std::int64_t after = stream_models::seek(text, pattern, start);
      EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), pattern.c_str(), 1), after >= 0 ? 1 : 0);
      EXPECT_EQ(position(stream.get()), after >= 0 ? after : static_cast<std::int64_t>(start));
      // The next read continues exactly there.
      const int next = test_files::read_char(stream.get());
      const std::int64_t there = after >= 0 ? after : static_cast<std::int64_t>(start);
      EXPECT_EQ(next, there < static_cast<std::int64_t>(text.size())
                          ? static_cast<unsigned char>(text[static_cast<std::size_t>(there)])
                          : EOF);
    }
  }
}

TEST(StreamBuffers, AMatchLongerThanTheBufferIsFound) {
  const std::string pattern = std::string(255, 'a') + "b";
  const temp_file file(std::string(1000, 'a') + pattern + "tail");
  for (const buffering b : kBufferings) {
    const buffered_stream stream(file, b);
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), pattern.c_str(), 0), 1) << b.size;
    EXPECT_EQ(position(stream.get()), 1256) << b.size;
  }
}

// A found match leaves the end-of-file indicator as the library's own
// character and line reads would: clear after a byte inside the stream or
// its very last byte (nothing has looked past it yet), set after a last
// line without a line feed (the line read had to find the end).  Adapters
// that read ahead of the bytes they use must not let it show.
TEST(StreamBuffers, AFoundMatchLeavesTheEndOfFileIndicatorAsACharacterReadWould) {
  const std::string text = "A=1\n[M]\nB=2";
  const temp_file file(text);
  const struct {
    const char *what;
    std::int64_t (*call)(std::FILE *);  // the result as a number
    std::int64_t position;
    bool at_end;
  } cases[] = {
      {"seek inside", [](std::FILE *f) -> std::int64_t { return Move_File_Pointer_next_string(f, "[M]", 0); },
       7, false},
      {"seek to the last byte", [](std::FILE *f) -> std::int64_t { return Move_File_Pointer_next_string(f, "B=2", 0); },
       11, false},
      {"lookup inside", [](std::FILE *f) -> std::int64_t {
         char v[256];
         return GetStringItem_mode(f, "A=", v, 0)[0];
       }, 4, false},
      {"lookup of the last line", [](std::FILE *f) -> std::int64_t {
         char v[256];
         return GetStringItem_mode(f, "B=", v, 0)[0];
       }, 11, true},
  };
  for (const buffering b : kBufferings) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", buffer " + std::to_string(b.size));
      const buffered_stream stream(file, b);
      EXPECT_NE(c.call(stream.get()), 0);
      EXPECT_EQ(position(stream.get()), c.position);
      EXPECT_EQ(test_files::at_end(stream.get()), c.at_end);
      EXPECT_EQ(test_files::read_char(stream.get()),
                c.position < static_cast<std::int64_t>(text.size()) ? text[static_cast<std::size_t>(c.position)] : EOF);
    }
  }
}

TEST(StreamBuffers, ANulByteThatBeginsARefillIsAnOrdinaryByte) {
  // With a 64-byte buffer the first refill begins with the NUL byte: it is
  // a byte of the stream like any other (it ends a piece's value, it breaks
  // a partial match), not its end.
  const std::string text = std::string(63, 'x') + "\n" + std::string("\0\nB=2\n#END\n", 11);
  const temp_file file(text);
  for (const buffering b : kBufferings) {
    SCOPED_TRACE(b.size);
    const buffered_stream stream(file, b);
    char value[256];
    EXPECT_STREQ(GetStringItem(stream.get(), "B=", value), "2");
    EXPECT_EQ(position(stream.get()), 0);
    EXPECT_STREQ(GetStringItem_mode(stream.get(), "B=", value, 0), "2");
    EXPECT_EQ(position(stream.get()), 70);
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "#END", 0), 1);
    EXPECT_EQ(position(stream.get()), 74);
    EXPECT_EQ(test_files::read_char(stream.get()), '\n');
  }
}

#if !defined(_WIN32)
// Reads that deliver a few bytes at a time, as a pipe or a device may (here a
// cookie stream): the stream's buffer holds short spans however large it
// is, and an occurrence of a long pattern straddles many refills while the
// matcher holds the bytes read before the pattern's rare byte arrives.
TEST(ShortReads, LongPatternsStraddlingManyRefillsAreFound) {
  std::mt19937 random(19);
  for (const std::size_t length : {2u, 63u, 64u, 65u, 200u, 255u, 256u}) {
    // The rare byte ('#', the one the matcher skips to) last, in the
    // middle, early, first; and a pattern over two letters, with no rarer
    // byte.  The matcher holds the bytes that may precede the rare byte.
    std::string two_letters(length, 'a');
    for (char &c : two_letters) c = random() % 2 ? 'a' : 'b';
    const auto rare_at = [length](std::size_t at) {
      return std::string(at, 'a') + "#" + std::string(length - at - 1, 'a');
    };
    const std::string patterns[] = {rare_at(length - 1), rare_at(length / 2),
                                    rare_at(std::min<std::size_t>(10, length - 1)), rare_at(0),
                                    two_letters};
    for (const std::string &pattern : patterns) {
      // Partial matches broken at every length before the occurrence.
      std::string text;
      for (std::size_t cut = 1; cut < length; cut += 1 + length / 8)
        text += pattern.substr(0, cut) + (pattern[cut] == 'a' ? "b" : "a");
      const std::size_t start = random() % (text.size() + 1);
      text += pattern + "tail";
      for (const std::size_t chunk : {1u, 7u, 16u, 64u, 255u}) {
        SCOPED_TRACE("pattern " + pattern.substr(0, 8) + "... of " + std::to_string(length) +
                     " bytes, reads of " + std::to_string(chunk));
        for (const std::int32_t mode : {0, 1}) {
          fuzz::memory_stream stream(text, chunk);
          stream.seek(static_cast<long long>(start));
          const std::int64_t after = stream_models::seek(text, pattern, mode == 0 ? 0 : start);
          ASSERT_GE(after, 0);
          EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), pattern.c_str(), mode), 1);
          EXPECT_EQ(stream.position(), after);
          EXPECT_EQ(std::fgetc(stream.get()), after < static_cast<std::int64_t>(text.size())
                                                   ? static_cast<unsigned char>(text[static_cast<std::size_t>(after)])
                                                   : EOF);
        }
      }
    }
  }
}
#endif

#if !defined(BRISALUN_ENGINE_STREAMS)
#if defined(_WIN32)
// A stream on the read end of a pipe that a thread of its own fills with
// `text` in writes of the given sizes in turn (the last size repeating; 0:
// all that is left), each one only once the reader has emptied the pipe.
// A read into the stream's buffer takes all that the pipe holds (the
// writes are shorter than the buffer), so each read returns exactly one
// write, however the two threads are scheduled.  A pipe has no position:
// the bytes read after a call show where the call left the stream.
class uneven_stream {
 public:
  uneven_stream(std::string text, std::vector<std::size_t> reads)
      : text_(std::move(text)), reads_(std::move(reads)) {
    int ends[2];
    if (_pipe(ends, 1 << 16, _O_BINARY) != 0) throw std::runtime_error("no pipe");
    read_end_ = reinterpret_cast<HANDLE>(_get_osfhandle(ends[0]));
    write_end_ = ends[1];
    stream_ = _fdopen(ends[0], "rb");
    if (stream_ == nullptr) throw std::runtime_error("no stream on the pipe");
    writer_ = std::thread([this] { write_all(); });
  }
  ~uneven_stream() {
    stop_ = true;  // a test that gave up before reading everything
    writer_.join();
    std::fclose(stream_);
  }
  uneven_stream(const uneven_stream &) = delete;
  uneven_stream &operator=(const uneven_stream &) = delete;

  std::FILE *get() const { return stream_; }

 private:
  bool emptied() const {
    DWORD waiting = 0;
    return PeekNamedPipe(read_end_, nullptr, 0, nullptr, &waiting, nullptr) == 0 || waiting == 0;
  }
  void write_all() {
    std::size_t at = 0;
    for (std::size_t done = 0; at < text_.size() && !stop_; ++done) {
      while (done > 0 && !emptied() && !stop_) Sleep(1);
      const std::size_t limit = reads_.empty() ? 0 : reads_[std::min(done, reads_.size() - 1)];
      const std::size_t n = limit == 0 ? text_.size() - at : std::min(limit, text_.size() - at);
      if (_write(write_end_, text_.data() + at, static_cast<unsigned>(n)) != static_cast<int>(n)) break;
      at += n;
    }
    _close(write_end_);  // the end of the stream
  }

  std::string text_;
  std::vector<std::size_t> reads_;
  HANDLE read_end_;
  int write_end_;
  std::FILE *stream_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};
#else
// An in-memory stream whose reads deliver at most the given sizes in turn.
using uneven_stream = fuzz::memory_stream;
#endif

// Everything the stream still delivers.
std::string rest_of(std::FILE *stream) {
  std::string rest;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) rest += static_cast<char>(c);
  return rest;
}

// Reads of uneven sizes, a long one followed by shorter ones: the matcher
// holds the bytes that may begin an occurrence until the pattern's rare
// byte arrives, and those bytes come from several refills.  The seek
// starts where the stream stands (a pipe cannot seek back to its
// beginning), stops right after the occurrence, and the caller reads on
// from there.
TEST(UnevenReads, APartialMatchStraddlingALongReadAndShorterOnesIsFound) {
  const std::string nine_a_z = std::string(24, 'x') + "aaa" + "aaaaaa" + "Ztail";
  const std::string forty_a = std::string(70, 'x') + std::string(30, 'a') + std::string(10, 'a') + "#tail";
  const struct {
    const std::string &text;
    std::string pattern;
    std::vector<std::size_t> reads;
    std::int64_t after;
  } cases[] = {
      {nine_a_z, "aaaaaaaaaZ", {27, 6, 0}, 34},
      {nine_a_z, "aaaaaaaaaZ", {27, 3, 3, 0}, 34},
      {nine_a_z, "aaaaaaaaaZ", {27, 1}, 34},
      {nine_a_z, "aaaaaaaaaZ", {25, 1, 7, 0}, 34},
      {forty_a, std::string(40, 'a') + "#", {100, 10, 0}, 111},
      {forty_a, std::string(40, 'a') + "#", {100, 3, 5, 2, 0}, 111},
      {forty_a, std::string(40, 'a') + "#", {90, 15, 5, 0}, 111},
  };
  for (const auto &c : cases) {
    std::string reads;
    for (const std::size_t n : c.reads) reads += " " + std::to_string(n);
    SCOPED_TRACE(c.pattern + " in reads of" + reads);
    ASSERT_EQ(stream_models::seek(c.text, c.pattern, 0), c.after);
    uneven_stream stream(c.text, c.reads);
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), c.pattern.c_str(), 1), 1);
    EXPECT_EQ(rest_of(stream.get()), c.text.substr(static_cast<std::size_t>(c.after)));
  }
}

TEST(UnevenReads, RandomReadSizesAgreeWithTheModel) {
  std::mt19937 random(24);
#if defined(_WIN32)
  constexpr int kRounds = 100;  // each one a pipe and a thread
#else
  constexpr int kRounds = 400;
#endif
  for (int round = 0; round < kRounds; ++round) {
    // The rare byte '#' anywhere in the pattern, or a pattern over two
    // letters with no rarer byte.
    const std::size_t length = 2 + random() % 255;
    std::string pattern(length, 'a');
    for (char &c : pattern) c = random() % 4 == 0 ? 'b' : 'a';
    if (round % 5 != 0) pattern[random() % length] = '#';
    // Partial matches broken at random lengths, then the occurrence.
    std::string text(random() % 300, 'x');
    for (int i = random() % 6; i > 0; --i) {
      const std::size_t cut = random() % length;
      text += pattern.substr(0, cut) + "x";
    }
    text += pattern + "tail";
    // One long read or none, then short ones in random sizes, then the rest.
    std::vector<std::size_t> reads;
    if (random() % 4 != 0) reads.push_back(100 + random() % 400);
    for (int i = random() % 12; i >= 0; --i) reads.push_back(1 + random() % (1 + length / (1 + random() % 4)));
    reads.push_back(random() % 2 == 0 ? 0 : 1 + random() % 64);
    std::string shown;
    for (const std::size_t n : reads) shown += " " + std::to_string(n);
    SCOPED_TRACE("round " + std::to_string(round) + ", reads of" + shown);

    const std::int64_t after = stream_models::seek(text, pattern, 0);
    ASSERT_GE(after, 0);
    uneven_stream stream(text, reads);
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), pattern.c_str(), 1), 1);
    EXPECT_EQ(rest_of(stream.get()), text.substr(static_cast<std::size_t>(after)));
  }
}
#endif

#if !defined(BRISALUN_ENGINE_STREAMS)
// (The run-time engine has no ungetc.)
// A lookup or seek from the beginning reads the file's own bytes: its seek
// drops a byte pushed back at the caller's position, however the C library
// keeps that byte (msvcrt.dll writes it into the stream's buffer itself),
// and the seek back leaves the stream at that position with the file's byte
// next.
TEST(PushedBackBytes, AreNotReadByASearchFromTheBeginning) {
  const temp_file file("xA=1\nB=2\n");
  for (const buffering b : kBufferings) {
    SCOPED_TRACE(b.size);
    const buffered_stream stream(file, b);
    for (const bool lookup : {true, false}) {
      seek(stream.get(), 0);
      ASSERT_EQ(std::fgetc(stream.get()), 'x');
      ASSERT_EQ(std::ungetc('Q', stream.get()), 'Q');
      char value[256] = "unset";
      if (lookup) {
        GetStringItem(stream.get(), "QA=", value);
        EXPECT_STREQ(value, "");
        GetStringItem(stream.get(), "xA=", value);
        EXPECT_STREQ(value, "1");
      } else {
        EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "QA", 0), 0);
        EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "xA", 0), 1);
        seek(stream.get(), 0);
      }
#if defined(_WIN32)
      // (Wine's C runtimes misreport the position of an unbuffered stream
      // after a pushed-back byte.)
      if (b.mode == _IONBF) continue;
#endif
      EXPECT_EQ(position(stream.get()), 0);
      EXPECT_EQ(std::fgetc(stream.get()), 'x');
    }
  }
}

TEST(PushedBackBytes, AreReadFirstAndASeekBackDropsThem) {
  const temp_file file("xA=1\nB=2\n");
  char value[256];
  for (const buffering b : kBufferings) {
    SCOPED_TRACE(b.size);
    const buffered_stream stream(file, b);
    ASSERT_EQ(std::fgetc(stream.get()), 'x');
    ASSERT_EQ(std::ungetc('Q', stream.get()), 'Q');  // the stream now reads "QA=1\n..."
    GetStringItem_mode(stream.get(), "QA=", value, 1);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(position(stream.get()), 5);

    seek(stream.get(), 1);
    std::ungetc('Q', stream.get());
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "QA", 1), 1);
    EXPECT_EQ(std::fgetc(stream.get()), '=');

#if defined(_WIN32)
    // Wine's C runtimes misreport the position of a byte pushed back into
    // an unbuffered stream, or right after a seek.
    if (b.mode == _IONBF) continue;
#endif
    // Not found: the seek back to the entry position drops the pushed-back
    // byte, as every seek does, and the file's own byte follows.
    seek(stream.get(), 0);
    std::fgetc(stream.get());
    std::ungetc('Q', stream.get());
    GetStringItem_mode(stream.get(), "nothing", value, 1);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(position(stream.get()), 0);
    EXPECT_EQ(std::fgetc(stream.get()), 'x');
  }
}
#endif

TEST(StickyEndOfFile, TheLookupReadsOnOnlyWhereTheLibrarysOwnReadsWould) {
  // Bytes written after the caller's stream reached its end: glibc's reads
  // stay at the end until something clears the end-of-file indicator (the
  // seek back at the end of a failed search does), as the run-time
  // engine's do; msvcrt's read on.  A lookup must do what the stream's own
  // character read does after the position report that every lookup begins
  // with (which, in Wine's msvcrt, forgets the end), shown here on a twin
  // stream in the same state.
  const temp_file file("A=1\n");
  auto stream = file.open();
  auto twin = file.open();
  for (std::FILE *f : {stream.get(), twin.get()}) {
    while (test_files::read_char(f) != EOF) {
    }
    ASSERT_TRUE(test_files::at_end(f));
  }
  {
    test_files::c_file more(std::fopen(file.path().c_str(), "ab"));
    ASSERT_TRUE(more);
    std::fputs("B=2\n", more.get());
  }
  (void)position(twin.get());
  const bool reads_on = test_files::read_char(twin.get()) == 'B';
  char value[256];
  GetStringItem_mode(stream.get(), "B=", value, 1);
  EXPECT_STREQ(value, reads_on ? "2" : "");
  EXPECT_EQ(position(stream.get()), reads_on ? 8 : 4);
  if (!reads_on) {
    EXPECT_FALSE(test_files::at_end(stream.get()));  // cleared by the seek back
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "B=", 1), 1);
    EXPECT_EQ(position(stream.get()), 6);
  }
}

#if !defined(BRISALUN_ENGINE_STREAMS)
// An error indicator that the caller's stream carries into a call (here from
// a failed write on a read-only stream) is not a read error of the call:
// a key on a last line without a line feed is found, as fgets finds it, and
// the indicator is still set after the call, whatever the call did.  (The
// run-time engine's streams show no error indicator to a caller.)
TEST(ErrorIndicator, SetBeforeTheCallIsNeitherTakenForAFailedReadNorCleared) {
  const std::string text = "A=1\n[M]\nLAST=end";
  const temp_file file(text);
  constexpr std::int64_t kEntry = 2;
  const struct {
    const char *what;
    std::string (*call)(std::FILE *);
    const char *result;
    std::int64_t position;
  } calls[] = {
      {"GetStringItem found", [](std::FILE *f) {
         char v[256];
         return std::string(GetStringItem(f, "LAST=", v));
       }, "end", kEntry},
      {"GetStringItem missing", [](std::FILE *f) {
         char v[256];
         return std::string(GetStringItem(f, "Z=", v));
       }, "", kEntry},
      {"GetStringItem_mode found", [](std::FILE *f) {
         char v[256];
         return std::string(GetStringItem_mode(f, "LAST=", v, 1));
       }, "end", 16},
      {"Move_File_Pointer_next_string found",
       [](std::FILE *f) { return std::to_string(Move_File_Pointer_next_string(f, "=en", 1)); }, "1", 15},
      {"Move_File_Pointer_next_string missing",
       [](std::FILE *f) { return std::to_string(Move_File_Pointer_next_string(f, "[N]", 0)); }, "0", kEntry},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.what);
    auto stream = file.open();
    seek(stream.get(), kEntry);
    ASSERT_EQ(std::fputc('x', stream.get()), EOF);  // opened for reading only
    ASSERT_TRUE(std::ferror(stream.get()));
    EXPECT_EQ(c.call(stream.get()), c.result);
    EXPECT_TRUE(std::ferror(stream.get())) << "the caller's error indicator was cleared";
    EXPECT_EQ(position(stream.get()), c.position);
    EXPECT_EQ(std::fgetc(stream.get()),
              c.position < static_cast<std::int64_t>(text.size()) ? text[static_cast<std::size_t>(c.position)] : EOF);
  }
}
#endif

// A call that fails, or seeks back after reading to the end, on a stream
// whose error indicator is set: the seek back clears the end-of-file
// indicator as C's fseek clears it and keeps the error indicator, on every
// runtime alike.  (Wine's msvcrt.dll keeps the end-of-file indicator
// through its 64-bit seek, where its fseek and the UCRT's clear it; the
// run-time engine's streams are the stand-in engine's, whose controls set
// and show the error indicator.)
TEST(ErrorIndicator, ASeekBackClearsTheEndOfFileIndicatorAndKeepsTheErrorIndicator) {
  const std::string text = "A=1\n[M]\nLAST=end";
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  const temp_file file(text);
  const struct {
    const char *what;
    std::int64_t entry;     // where the caller's stream stands; at the end after reading it all
    std::string (*call)(std::FILE *);
    const char *result;
  } calls[] = {
      {"GetStringItem missing", 2, [](std::FILE *f) {
         char v[256];
         return std::string(GetStringItem(f, "Z=", v));
       }, ""},
      {"GetStringItem found on the last line", 2, [](std::FILE *f) {
         char v[256];
         return std::string(GetStringItem(f, "LAST=", v));
       }, "end"},
      {"GetStringItem_mode missing, start mode 0", 2, [](std::FILE *f) {
         char v[256];
         return std::string(GetStringItem_mode(f, "Z=", v, 0));
       }, ""},
      {"GetStringItem_mode missing, start mode 1", 2, [](std::FILE *f) {
         char v[256];
         return std::string(GetStringItem_mode(f, "Z=", v, 1));
       }, ""},
      {"GetStringItem_mode at the end", size, [](std::FILE *f) {
         char v[256];
         return std::string(GetStringItem_mode(f, "A=", v, 1));
       }, ""},
      {"Move_File_Pointer_next_string missing, start mode 0", 2,
       [](std::FILE *f) { return std::to_string(Move_File_Pointer_next_string(f, "[N]", 0)); }, "0"},
      {"Move_File_Pointer_next_string missing, start mode 1", 2,
       [](std::FILE *f) { return std::to_string(Move_File_Pointer_next_string(f, "[N]", 1)); }, "0"},
      {"Move_File_Pointer_next_string at the end", size,
       [](std::FILE *f) { return std::to_string(Move_File_Pointer_next_string(f, "A", 1)); }, "0"},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.what);
    auto stream = file.open();
    seek(stream.get(), c.entry == size ? 0 : c.entry);
    if (c.entry == size) {
      while (test_files::read_char(stream.get()) != EOF) {
      }
      ASSERT_TRUE(test_files::at_end(stream.get()));
    }
    test_files::set_error(stream.get());
    ASSERT_TRUE(test_files::has_error(stream.get()));
    EXPECT_EQ(c.call(stream.get()), c.result);
    EXPECT_FALSE(test_files::at_end(stream.get())) << "the end-of-file indicator is still set";
    EXPECT_TRUE(test_files::has_error(stream.get())) << "the error indicator was cleared";
    EXPECT_EQ(position(stream.get()), c.entry);
    EXPECT_EQ(test_files::read_char(stream.get()),
              c.entry < size ? text[static_cast<std::size_t>(c.entry)] : EOF);
  }
}

#if !defined(BRISALUN_ENGINE_STREAMS)
// The stream's lock as a caller takes and gives it back.  (The run-time
// engine's streams have no lock that a caller could take, and the engine
// flavour takes none.)
void lock_stream(std::FILE *stream) {
#if defined(_WIN32)
  _lock_file(stream);
#else
  flockfile(stream);
#endif
}
void unlock_stream(std::FILE *stream) {
#if defined(_WIN32)
  _unlock_file(stream);
#else
  funlockfile(stream);
#endif
}

// Another thread that asks for the stream's lock and gives it back as soon
// as it has it.  The Windows runtimes cannot try a lock without waiting for
// it, so the test watches whether this thread gets the lock in time: within
// a short time where the caller should still hold it (a slow machine can
// only let that check pass wrongly, never fail it), within a long one where
// the lock should be free.
class lock_asker {
 public:
  explicit lock_asker(std::FILE *stream) : shared_(std::make_shared<shared>()) {
    // Detached, with state of its own: a thread that never gets the lock
    // must not hang the test that found it so.
    std::thread([shared = shared_, stream] {
      shared->set(&shared::asking);
      lock_stream(stream);
      shared->set(&shared::got);
      unlock_stream(stream);
      shared->set(&shared::done);
    }).detach();
    shared_->wait_for(&shared::asking, kLongWait);
  }
  ~lock_asker() { shared_->wait_for(&shared::done, kLongWait); }
  lock_asker(const lock_asker &) = delete;
  lock_asker &operator=(const lock_asker &) = delete;

  bool gets_it_at_once() { return shared_->wait_for(&shared::got, kLongWait); }
  bool gets_it_within_a_moment() { return shared_->wait_for(&shared::got, std::chrono::milliseconds(200)); }

 private:
  static constexpr std::chrono::seconds kLongWait{10};
  struct shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool asking = false, got = false, done = false;
    void set(bool shared::*flag) {
      {
        const std::lock_guard<std::mutex> hold(mutex);
        this->*flag = true;
      }
      changed.notify_all();
    }
    bool wait_for(bool shared::*flag, std::chrono::milliseconds limit) {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, limit, [&] { return this->*flag; });
    }
  };
  std::shared_ptr<shared> shared_;
};

// Whether another thread can take the stream's lock at once: tried without
// waiting where the C library can (POSIX ftrylockfile).
bool free_for_another_thread(std::FILE *stream) {
#if defined(_WIN32)
  return lock_asker(stream).gets_it_at_once();
#else
  int taken = -1;
  std::thread other([&] {
    taken = ftrylockfile(stream);
    if (taken == 0) funlockfile(stream);
  });
  other.join();
  return taken == 0;
#endif
}

// Each stream export, found or not, with the line that a caller's next read
// then reads.
struct stream_call {
  const char *what;
  void (*call)(std::FILE *, char *);
  const char *next_line;
};
const char kLockedText[] = "A=1\n[M]\nB=2\nC=3\n";
const stream_call kStreamCalls[] = {
    {"GetStringItem found", [](std::FILE *f, char *v) { GetStringItem(f, "B=", v); }, "A=1\n"},
    {"GetStringItem missing", [](std::FILE *f, char *v) { GetStringItem(f, "Z=", v); }, "A=1\n"},
    {"GetStringItem_mode found", [](std::FILE *f, char *v) { GetStringItem_mode(f, "B=", v, 0); }, "C=3\n"},
    {"GetStringItem_mode missing", [](std::FILE *f, char *v) { GetStringItem_mode(f, "Z=", v, 0); }, "A=1\n"},
    {"Move_File_Pointer_next_string found",
     [](std::FILE *f, char *) { Move_File_Pointer_next_string(f, "[M]\n", 0); }, "B=2\n"},
    {"Move_File_Pointer_next_string missing",
     [](std::FILE *f, char *) { Move_File_Pointer_next_string(f, "[N]", 0); }, "A=1\n"},
};

// After every stream export, found or not, another thread can take the
// stream's lock at once, and the caller's next read works.
TEST(StreamLock, IsFreeAfterEveryStreamExport) {
  const temp_file file(kLockedText);
  auto stream = file.open();
  char value[256];
  for (const auto &c : kStreamCalls) {
    // Checked from the other thread right after the call, or first after
    // the caller's next read: the lock is recursive, so a lock released once
    // too often looks free from either thread right after the call (and
    // another thread that takes it puts its count right), but the caller's
    // next read then keeps it.
    for (const bool read_first : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (read_first ? ", after the next read" : ", right after the call"));
      seek(stream.get(), 0);
      c.call(stream.get(), value);
      if (!read_first) {
        EXPECT_TRUE(free_for_another_thread(stream.get())) << "the stream's lock is still held";
      }
      char line[64];
      ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
      EXPECT_STREQ(line, c.next_line);
      EXPECT_TRUE(free_for_another_thread(stream.get())) << "the stream's lock is held after the next read";
    }
  }
}

// A caller that holds the stream's lock across a stream export still holds
// it afterwards: another thread that asks for it waits until the caller
// gives it back, and then gets it.  (An export that gave back a lock it had
// not taken would hand the caller's to that thread.)
TEST(StreamLock, ACallerWhoHoldsItStillHoldsItAfterEveryStreamExport) {
  const temp_file file(kLockedText);
  auto stream = file.open();
  char value[256];
  for (const auto &c : kStreamCalls) {
    SCOPED_TRACE(c.what);
    seek(stream.get(), 0);
    lock_stream(stream.get());
    c.call(stream.get(), value);
    lock_asker other(stream.get());
    EXPECT_FALSE(other.gets_it_within_a_moment()) << "another thread took the lock that the caller holds";
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
    EXPECT_STREQ(line, c.next_line);
    unlock_stream(stream.get());
    EXPECT_TRUE(other.gets_it_at_once()) << "the lock is still held after the caller gave it back";
  }
}
#endif

#if defined(__GLIBC__) && !defined(BRISALUN_PORTABLE_STREAMS) && defined(PTRACE_GET_SYSCALL_INFO)
// The system calls that `measured` makes, counted by tracing a child process
// that runs `prepare`, then `measured`, between two marker calls.
struct system_calls {
  bool traced = false;
  int reads = 0;
  int seeks = 0;
  int others = 0;
};

system_calls count_system_calls(const std::function<void()> &prepare,
                                const std::function<void()> &measured) {
  system_calls counted;
  const pid_t child = fork();
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    prepare();
    syscall(SYS_getppid);  // start marker
    measured();
    syscall(SYS_getppid);  // end marker
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return counted;
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return counted;  // no tracing here (an emulator, say)
  }
  int markers = 0;
  while (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) == 0 && waitpid(child, &status, 0) == child &&
         WIFSTOPPED(status)) {
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    const auto number = static_cast<long>(info.entry.nr);
    if (number == SYS_getppid) {
      if (++markers == 2) break;
      continue;
    }
    if (markers != 1) continue;
    if (number == SYS_read || number == SYS_pread64 || number == SYS_readv) ++counted.reads;
    else if (number == SYS_lseek) ++counted.seeks;
    else ++counted.others;
  }
  counted.traced = markers == 2;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return counted;
}

// glibc adapter: the seeks that a lookup makes within what the stream's
// buffer holds are served from the buffer, up to and including its end.  A
// found key on a small file costs no system call, a missing key one read
// (the end of the file), the pattern seek none.
TEST(SystemCalls, NoneWhereTheBufferHoldsWhatTheCallNeeds) {
  const temp_file file("STATION=North\nSERIAL=7\n[CAL]\nOFFSET=1\n");
  test_files::stream stream;
  char value[256];
  // Where the calls find the caller's stream.
  const struct {
    const char *what;
    std::function<void()> prepare;
  } entries[] = {
      {"entry inside the buffered bytes",
       [&] {
         stream = file.open();
         seek(stream.get(), 3);
         // After a seek, glibc's buffer holds the bytes up to the new
         // position; a lookup from the beginning then reads the file into
         // it once.
         GetStringItem(stream.get(), "SERIAL=", value);
         GetStringItem(stream.get(), "SERIAL=", value);
       }},
      {"entry at the end of the buffered bytes",
       [&] {
         // The caller has rewound (glibc knows the descriptor's position
         // only after a seek) and read every line, and no further: the
         // buffer holds the whole file and the stream stands at its end,
         // which a lookup seeks back to.
         stream = file.open();
         seek(stream.get(), 0);
         char line[64];
         for (int i = 0; i < 4; ++i) std::fgets(line, sizeof line, stream.get());
       }},
  };
  const struct {
    const char *what;
    std::function<void()> call;
    int most_reads;
  } cases[] = {
      {"GetStringItem, found", [&] { GetStringItem(stream.get(), "OFFSET=", value); }, 0},
      {"GetStringItem, missing", [&] { GetStringItem(stream.get(), "MISSING=", value); }, 1},
      {"GetStringItem_mode, found from the beginning",
       [&] { GetStringItem_mode(stream.get(), "SERIAL=", value, 0); }, 0},
      {"Move_File_Pointer_next_string, found",
       [&] { Move_File_Pointer_next_string(stream.get(), "[CAL]\n", 0); }, 0},
  };
  for (const auto &entry : entries) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + entry.what);
      // Three calls in a row (a seek of the caller's own would cost a system
      // call: glibc's seek repositions the descriptor even within its buffer).
      const system_calls counted = count_system_calls(entry.prepare, [&] {
        for (int i = 0; i < 3; ++i) c.call();
      });
      if (!counted.traced) GTEST_SKIP() << "system calls cannot be traced here";
      EXPECT_LE(counted.reads, 3 * c.most_reads);
      EXPECT_EQ(counted.seeks, 0);
      EXPECT_EQ(counted.others, 0);
    }
  }
}

// The caller read past the stream's first buffer, then went back to the
// beginning with a seek of its own, which left glibc's buffer empty at a
// known position.  The first call reads the first block once; the later
// calls, and every seek back to the beginning or the entry, are served from
// the buffer.
TEST(SystemCalls, AtMostOneReadForFoundKeysAfterTheCallerWentBack) {
  std::string text = "STATION=North\nSERIAL=7\n[CAL]\nOFFSET=1\n";
  while (text.size() < 20000) text += "FILLER=" + std::string(60, 'f') + "\n";
  const temp_file file(text);
  test_files::stream stream;
  char value[256];
  const auto went_back = [&] {
    stream = file.open();
    char line[128];
    for (std::size_t read = 0; read < 6000 && std::fgets(line, sizeof line, stream.get()) != nullptr;)
      read += std::strlen(line);
    std::fseek(stream.get(), 0, SEEK_SET);
  };
  const struct {
    const char *what;
    std::function<void()> call;
  } cases[] = {
      {"GetStringItem, key on the first line", [&] { GetStringItem(stream.get(), "STATION=", value); }},
      {"GetStringItem, key on the fourth line", [&] { GetStringItem(stream.get(), "OFFSET=", value); }},
      {"GetStringItem_mode, from the beginning",
       [&] { GetStringItem_mode(stream.get(), "SERIAL=", value, 0); }},
      {"Move_File_Pointer_next_string, from the beginning",
       [&] { Move_File_Pointer_next_string(stream.get(), "[CAL]\n", 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const system_calls counted = count_system_calls(went_back, [&] {
      for (int i = 0; i < 3; ++i) c.call();
    });
    if (!counted.traced) GTEST_SKIP() << "system calls cannot be traced here";
    EXPECT_LE(counted.reads, 1);
    EXPECT_EQ(counted.seeks, 0);
    EXPECT_EQ(counted.others, 0);
  }
}
#endif

#if defined(__GLIBC__) && !defined(BRISALUN_PORTABLE_STREAMS)
// glibc adapter: a stream that the caller made wide-oriented holds bytes in
// its buffer that its wide reads have not converted yet (here the first
// byte of a two-byte character at the buffer's end), and the caller reads
// on through them with the wide functions.  The stream exports find nothing
// on such a stream, and it reads on unchanged.
TEST(WideStreams, AreFoundEmptyAndLeftAsTheyAre) {
  const std::string earlier = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no UTF-8 locale here";
  struct restore {
    const std::string &locale;
    ~restore() { std::setlocale(LC_CTYPE, locale.c_str()); }
  } const restored{earlier};

  const temp_file file(std::string(4095, 'x') + "\xC3\xA9#END\n");
  // A buffer of 4096 bytes whatever the file system's block size.
  const buffered_stream stream(file, {_IOFBF, 4096});
  ASSERT_GT(std::fwide(stream.get(), 1), 0);
  ASSERT_EQ(std::fgetwc(stream.get()), static_cast<wint_t>(L'x'));

  char value[256];
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "\xC3", 1), 0);
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "#END", 0), 0);
  EXPECT_STREQ(GetStringItem(stream.get(), "x", value), "");
  EXPECT_STREQ(GetStringItem_mode(stream.get(), "x", value, 1), "");
  EXPECT_STREQ(GetStringItem_mode(stream.get(), "x", value, 0), "");
  EXPECT_EQ(position(stream.get()), 1);

  std::wstring rest;
  for (wint_t c = std::fgetwc(stream.get()); c != WEOF; c = std::fgetwc(stream.get()))
    rest += static_cast<wchar_t>(c);
  EXPECT_EQ(rest.size(), 4100u);
  EXPECT_TRUE(rest == std::wstring(4094, L'x') + L"\u00E9#END\n");
}
#endif

#if defined(_WIN32) && !defined(BRISALUN_ENGINE_STREAMS)
// (The stand-in engine of the tests reads every file byte for byte.)
// Text mode: the C runtime reads CR LF as LF, and a position is still a byte
// offset in the file.  Lookups and seeks stop at positions that ftell and
// fseek accept, and the next read continues exactly there, across many
// buffer refills.
TEST(TextModeStreams, StopAtPositionsThatTheRuntimeAccepts) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "K" + std::to_string(i) + "=v" + std::to_string(i) + "\r\n";
  text += "[END]\r\nK=last\r\n";
  const temp_file file(text);
  auto stream = file.open("r");
  char value[256];
  GetStringItem_mode(stream.get(), "K2999=", value, 0);
  EXPECT_STREQ(value, "v2999");
  const std::int64_t after = position(stream.get());
  EXPECT_EQ(after, static_cast<std::int64_t>(text.find("[END]")));
  char line[64];
  ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
  EXPECT_STREQ(line, "[END]\n");

  seek(stream.get(), 5);
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "[END]\nK=", 0), 1);
  EXPECT_EQ(position(stream.get()), static_cast<std::int64_t>(text.find("K=last") + 2));
  ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
  EXPECT_STREQ(line, "last\n");

  seek(stream.get(), after);
  GetStringItem_mode(stream.get(), "K=", value, 1);
  EXPECT_STREQ(value, "last");
  seek(stream.get(), after);
  GetStringItem_mode(stream.get(), "K1=", value, 1);  // only before: not found
  EXPECT_EQ(position(stream.get()), after);
  ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
  EXPECT_STREQ(line, "[END]\n");

  // Lookups from the beginning, found or not, from the beginning, the second
  // line (inside the block that a lookup reads first) or the end: the
  // stream is back where it was, and the next line follows.
  const std::int64_t second_line = static_cast<std::int64_t>(text.find("K1="));
  for (const std::int64_t entry : {std::int64_t{0}, second_line, after}) {
    for (const char *key : {"K7=", "K2999=", "MISSING="}) {
      SCOPED_TRACE(std::string(key) + " from " + std::to_string(entry));
      seek(stream.get(), entry);
      GetStringItem(stream.get(), key, value);
      EXPECT_STREQ(value, key[0] == 'M' ? "" : key[1] == '7' ? "v7" : "v2999");
      EXPECT_EQ(position(stream.get()), entry);
      ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
      EXPECT_STREQ(line, entry == 0 ? "K0=v0\n" : entry == second_line ? "K1=v1\n" : "[END]\n");
    }
  }
}
#endif

}  // namespace
