// Where the stream exports leave the caller's stream, in the cases where an
// adapter that reads ahead, serves a seek from the stream's buffer or puts
// the stream back by a position could leave it elsewhere than a plain
// character or line read: text-mode streams whose positions the runtime
// reports loosely (bare LFs, 0x1A, a pushed-back byte), a seek back that
// a later failed seek of the caller's shows, the end-of-file indicator after
// a short last block, an unbuffered stream, a key that is an empty line, and
// a caller's buffer that ends where memory ends.  Each case is what a
// character-at-a-time reader leaves, written out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "brisalun_dll.h"
#include "guarded_memory.h"
#include "test_files.h"

namespace {

using test_files::at_end;
using test_files::position;
using test_files::read_char;
using test_files::read_line;
using test_files::temp_file;

#if defined(_WIN32) && !defined(BRISALUN_ENGINE_STREAMS)
constexpr bool kTextModeTranslates = true;
#else
constexpr bool kTextModeTranslates = false;
#endif

std::string next_line(std::FILE *f) {
  char line[512];
  return read_line(line, sizeof line, f) != nullptr ? line : "(end)";
}

#if !defined(BRISALUN_ENGINE_STREAMS)
// (The run-time engine's streams have no text mode, setvbuf, ungetc or
// fread.)

// A text-mode stream of a file with 0x1A, read through a buffer: the
// runtime's text mode ends the stream at 0x1A.  Each export that puts the
// stream back leaves it where the caller reads the same bytes as before.
TEST(TextModeExactness, AnEndAt0x1AIsKeptAfterEveryExportThatPutsTheStreamBack) {
  struct row {
    const char *name;
    void (*call)(std::FILE *);
  };
  const row calls[] = {
      {"GetStringItem missing",
       [](std::FILE *f) {
         char value[256];
         EXPECT_STREQ(GetStringItem(f, "Q", value), "");
       }},
      {"GetStringItem_mode missing, mode 0",
       [](std::FILE *f) {
         char value[256];
         EXPECT_STREQ(GetStringItem_mode(f, "Q", value, 0), "");
       }},
      {"Move_File_Pointer_next_string missing",
       [](std::FILE *f) { EXPECT_EQ(Move_File_Pointer_next_string(f, "Q", 0), 0); }},
  };
  const std::string expected_rest = kTextModeTranslates ? "a"
                                                        : "a\x1A"
                                                          "bcdefgh";
  const temp_file small(
      "a\x1A"
      "bcdefgh");
  for (const row &r : calls) {
    SCOPED_TRACE(r.name);
    auto stream = small.open("r");
    std::setvbuf(stream.get(), nullptr, _IOFBF, 4);
    r.call(stream.get());
    EXPECT_EQ(position(stream.get()), 0);
    EXPECT_EQ(next_line(stream.get()), expected_rest);
  }

  // The default buffer, the key found on the first line.
  const std::string text = "K=1\r\n" + std::string(100, 'x') + "\x1A" + std::string(4900, 'y');
  const temp_file large(text);
  auto stream = large.open("r");
  char value[256];
  EXPECT_STREQ(GetStringItem(stream.get(), "K=", value), kTextModeTranslates ? "1" : "1\r");
  std::vector<char> rest(10000);
  EXPECT_EQ(std::fread(rest.data(), 1, rest.size(), stream.get()),
            kTextModeTranslates ? 104u : text.size());
}

// A text-mode stream of a file with bare LFs, where the runtime's position
// report counts each LF as CR LF: a found pattern or key leaves the stream
// right after it, as a character read would, whatever ftell says.
TEST(TextModeExactness, BareLineFeedsDoNotMoveWhereAFoundMatchLeavesTheStream) {
  std::string text;
  for (int line = 1; line <= 500; ++line) text += line == 21 ? "xxxxaxxxx\n" : "xxxxxxxxx\n";
  const temp_file file(text);
  {
    auto stream = file.open("r");
    EXPECT_EQ(next_line(stream.get()), "xxxxxxxxx\n");
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "a", 1), 1);
    EXPECT_EQ(next_line(stream.get()), "xxxx\n");
    EXPECT_EQ(next_line(stream.get()), "xxxxxxxxx\n");
  }
  {
    auto stream = file.open("r");
    EXPECT_EQ(next_line(stream.get()), "xxxxxxxxx\n");
    char value[256];
    EXPECT_STREQ(GetStringItem_mode(stream.get(), "xxxxa", value, 1), "xxxx");
    EXPECT_EQ(next_line(stream.get()), "xxxxxxxxx\n");
  }
}

// A pushed-back byte on a text-mode stream: the search reads it first and
// the stream is left right after the match, not by a position.
TEST(TextModeExactness, APushedBackByteIsReadFirstAndTheMatchEndsWhereItIs) {
  std::string text;
  for (int line = 1; line <= 500; ++line) text += line == 10 ? "xxxxaxxxx\r\n" : "xxxxxxxxx\r\n";
  const temp_file file(text);
  const std::string line_end = kTextModeTranslates ? "\n" : "\r\n";
  for (const char *mode : {"r", "rb"}) {
    SCOPED_TRACE(mode);
    auto stream = file.open(mode);
    const std::string end = std::strcmp(mode, "r") == 0 ? line_end : "\r\n";
    EXPECT_EQ(next_line(stream.get()), "xxxxxxxxx" + end);
    ASSERT_EQ(std::ungetc('q', stream.get()), 'q');
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "a", 1), 1);
    EXPECT_EQ(next_line(stream.get()), "xxxx" + end);

    ASSERT_EQ(std::ungetc('q', stream.get()), 'q');
    char value[256];
    const bool translated = std::strcmp(mode, "r") == 0 && kTextModeTranslates;
    EXPECT_STREQ(GetStringItem_mode(stream.get(), "qxxxxxxxx", value, 1), translated ? "x" : "x\r");
    EXPECT_EQ(next_line(stream.get()), "xxxxxxxxx" + end);
  }
}

// The caller's own seek that fails after a lookup: C leaves the position
// where it was, and the runtime must have nothing buffered there that a
// character reader would not have either (msvcrt.dll drops its buffer on a
// failed seek, keeping the file's own position).
TEST(SeekBackExactness, AFailedSeekAfterALookupLeavesTheCallerWhereItWas) {
  const temp_file file("x");
  auto stream = file.open("rb");
  char value[256];
  EXPECT_STREQ(GetStringItem(stream.get(), "6", value), "");
  EXPECT_NE(std::fseek(stream.get(), -5, SEEK_CUR), 0);
  EXPECT_EQ(position(stream.get()), 0);
  EXPECT_EQ(read_char(stream.get()), 'x');
  EXPECT_EQ(read_char(stream.get()), EOF);
}

// An unbuffered stream of one byte: a missing key puts it back at its
// beginning, and the caller reads the byte, then the end.
TEST(SeekBackExactness, AnUnbufferedStreamReadsOnFromItsBeginningAfterAMissingKey) {
  const temp_file file("x");
  auto stream = file.open("rb");
  std::setvbuf(stream.get(), nullptr, _IONBF, 0);
  char value[256];
  EXPECT_STREQ(GetStringItem(stream.get(), "Z=", value), "");
  EXPECT_EQ(position(stream.get()), 0);
  EXPECT_EQ(read_char(stream.get()), 'x');
  EXPECT_EQ(read_char(stream.get()), EOF);
  EXPECT_TRUE(at_end(stream.get()));
}

// A lookup reads as fgets() does, and fgets() makes a stream that has no
// orientation yet byte-oriented even when its buffer already holds the line
// (here glibc's seek to the end filled it).  The orientation shows later:
// glibc computes a relative seek over a pushed-back byte differently on a
// stream without one.  A twin stream read with fgets() says what to expect.
TEST(OrientationExactness, ALookupOrientsTheStreamAsALineReadDoes) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "K" + std::to_string(i) + "=value\n";
  const temp_file file(text);
  auto stream = file.open("rb");
  auto twin = file.open("rb");
  const std::int64_t line = static_cast<std::int64_t>(text.find("K50="));
  for (std::FILE *f : {stream.get(), twin.get()}) {
    ASSERT_EQ(std::fseek(f, -20, SEEK_END), 0);
    test_files::seek(f, line);
  }
  char value[256];
  EXPECT_STREQ(GetStringItem_mode(stream.get(), "K50=", value, 1), "value");
  char piece[256];
  ASSERT_NE(std::fgets(piece, sizeof piece, twin.get()), nullptr);
  EXPECT_EQ(std::fwide(stream.get(), 0), std::fwide(twin.get(), 0));
  for (std::FILE *f : {stream.get(), twin.get()}) {
    ASSERT_EQ(std::ungetc('#', f), '#');
    ASSERT_EQ(std::fseek(f, -11, SEEK_CUR), 0);
  }
  EXPECT_EQ(position(stream.get()), position(twin.get()));
  EXPECT_EQ(next_line(stream.get()), next_line(twin.get()));
}

// The search for one byte value never reads outside the span it is lent: a
// caller's own buffer for the stream that ends where readable memory ends,
// of every size around the search's blocks of 16 and 64 bytes.
TEST(BufferBounds, TheSearchStaysInsideACallersBufferThatEndsAtAnUnreadablePage) {
  const std::string text = std::string(199, 'x') + "#\nK=1\n" + std::string(300, 'y') + "\nL=2\n";
  const temp_file file(text);
  for (std::size_t size = 2; size <= 140; ++size) {
    SCOPED_TRACE(size);
    guarded_block buffer(size);
    auto stream = file.open("rb");
    ASSERT_EQ(std::setvbuf(stream.get(), buffer.data(), _IOFBF, size), 0);
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "#", 0), 1);
    EXPECT_EQ(position(stream.get()), 200);
    char value[256];
    EXPECT_STREQ(GetStringItem_mode(stream.get(), "K=", value, 1), "1");
    EXPECT_STREQ(GetStringItem(stream.get(), "L=", value), "2");
    EXPECT_STREQ(GetStringItem(stream.get(), "M=", value), "");
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "L=3", 1), 0);
    EXPECT_EQ(next_line(stream.get()), std::string(300, 'y') + "\n");
    stream.reset();  // closed before its buffer goes
  }
}
#endif

// A last block of the file that a block reader finds cut short by the end
// (a file of one or two 16 KiB blocks and 8 to 16 KiB more): the
// end-of-file indicator is what a character read leaves.  A pattern that
// ends at the very end has not looked past it; a last line without a line
// feed, found by its key, has (the line read had to find the end).
TEST(EndOfFileExactness, AShortLastBlockLeavesTheIndicatorAsACharacterReadWould) {
  for (const std::size_t blocks : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    for (const std::size_t tail : {std::size_t{8193}, std::size_t{12000}, std::size_t{16383}}) {
      const std::size_t size = blocks * 16384 + tail;
      SCOPED_TRACE(size);
      std::string text;
      while (text.size() + 60 < size) text += "K" + std::to_string(text.size()) + "=value\n";
      text += std::string(size - text.size() - 9, 'z') + "\nEND=last";
      ASSERT_EQ(text.size(), size);
      const temp_file file(text);
      auto stream = file.open("rb");
      EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "=last", 0), 1);
      EXPECT_EQ(position(stream.get()), static_cast<std::int64_t>(size));
      EXPECT_FALSE(at_end(stream.get()));
      EXPECT_EQ(read_char(stream.get()), EOF);
      EXPECT_TRUE(at_end(stream.get()));

      char value[256];
      EXPECT_STREQ(GetStringItem_mode(stream.get(), "END=", value, 0), "last");
      EXPECT_EQ(position(stream.get()), static_cast<std::int64_t>(size));
      EXPECT_TRUE(at_end(stream.get()));
    }
  }
}

// A one-byte remainder read in a nonzero start mode: the line read that
// takes it finds the end, and sets the indicator.
TEST(EndOfFileExactness, AOneByteLastLineFoundFromTheCurrentPositionSetsTheIndicator) {
  const temp_file file("K");
  for (const char *mode : {"rb", "r"}) {
    for (const char *key : {"K", ""}) {
      SCOPED_TRACE(std::string(mode) + " key \"" + key + "\"");
      auto stream = file.open(mode);
      char value[256];
      EXPECT_STREQ(GetStringItem_mode(stream.get(), key, value, 1), *key == '\0' ? "K" : "");
      EXPECT_EQ(position(stream.get()), 1);
      EXPECT_TRUE(at_end(stream.get()));
    }
  }
}

// A missing key on a freshly opened stream: the seek back clears the
// indicator, and a caller's loop on feof() reads every line.
TEST(EndOfFileExactness, AMissingKeyLeavesAFreshStreamReadableToItsEnd) {
  const temp_file file("A=1\nB=2\n");
  auto stream = file.open("rb");
  char value[256];
  EXPECT_STREQ(GetStringItem(stream.get(), "Z=", value), "");
  EXPECT_FALSE(at_end(stream.get()));
  std::vector<std::string> lines;
  char line[64];
  while (!at_end(stream.get())) {
    if (read_line(line, sizeof line, stream.get()) != nullptr) lines.emplace_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"A=1\n", "B=2\n"}));
}

// A key that is an empty line (a line feed alone) matches the first empty
// line, with the empty value, and the stream stands after it.
TEST(KeyedLineExactness, AKeyThatIsAnEmptyLineStopsAfterThatLine) {
  const temp_file file("a\n\nb=1\n");
  auto stream = file.open("rb");
  char value[256] = "unset";
  EXPECT_STREQ(GetStringItem_mode(stream.get(), "\n", value, 0), "");
  EXPECT_EQ(position(stream.get()), 3);
  EXPECT_EQ(next_line(stream.get()), "b=1\n");
}

}  // namespace
