// Every buffer an export reads or writes placed against an inaccessible
// page, sized exactly as promised, and driven at and beyond its limits.  One
// byte read or written past a buffer faults at once; and every string an
// export writes into is also placed right after such a page, where one byte
// touched before it faults.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brisalun_dll.h"
#include "fake_engine.h"
#include "guarded_memory.h"
#include "test_files.h"

namespace {

using test_files::temp_file;

// One placement catches only one direction: a page after the buffer stops an overrun, a page
// before it an underrun. The tests therefore repeat most cases with both.
const guard_side kGuardSides[] = {guard_side::after, guard_side::before};

// ---- keyed lookups: destination of exactly 256 - k bytes ---------------------

class KeyedLookupBoundaries : public ::testing::TestWithParam<std::size_t> {};

// A lookup takes a line in pieces of up to 255 characters, so key and value share 255 and the
// value with its NUL needs 256 - k bytes. With k = 5 the value has at most 250 characters and the
// block 251 bytes.
TEST_P(KeyedLookupBoundaries, DestinationOf256MinusKeyLengthBytesSuffices) {
  const std::size_t k = GetParam();
  const std::string key(k, 'K');
  const std::string longest(255 - k, 'v');  // the longest value a piece holds
  struct line_case {
    std::string line;
    std::string value;
  };
  std::vector<line_case> cases = {
      {key + longest + "\n", longest},                          // the line feed starts a new piece
      {key + longest + std::string(100, 'w') + "\n", longest},  // a line longer than a piece
      {key + longest, longest}};                                // the last line, no line feed
  // One character shorter, so that key, value and line feed share one piece and the line feed has
  // to be dropped. With k = 255 `longest` is empty and substr(1) would throw.
  if (k < 255) cases.push_back({key + longest.substr(1) + "\n", longest.substr(1)});
  for (const guard_side side : kGuardSides) {
    SCOPED_TRACE(side_name(side));
    const guarded_string guarded_key(key, side);
    for (const line_case &c : cases) {
      SCOPED_TRACE(c.line.size());
      const temp_file file(c.line);
      auto stream = file.open();
      // The nonzero fill exposes a missing NUL, because the comparison would then run on into fill
      // bytes. At k = 255 the block is a single byte.
      guarded_block value(256 - k, '\x5A', side);
      GetStringItem(stream.get(), guarded_key.c_str(), value.data());
      EXPECT_EQ(std::string(value.data()), c.value);
      // A fresh block, so that the first lookup's result cannot pass for the second's.
      guarded_block stepped(256 - k, '\x5A', side);
      GetStringItem_mode(stream.get(), guarded_key.c_str(), stepped.data(), 0);
      EXPECT_EQ(std::string(stepped.data()), c.value);
    }
  }
}

// The range runs from an empty key, whose value is the whole first piece, through 254, which
// leaves one character, to 255, which leaves none.
INSTANTIATE_TEST_SUITE_P(KeyLengths, KeyedLookupBoundaries,
                         ::testing::Values(0u, 1u, 5u, 128u, 254u, 255u));

// A key of 256 characters does not fit in a 255-character piece, so it must not match even though
// the line holds 600 K's in a row. The NUL of the empty result is then the only byte written,
// hence the one-byte block.
TEST(KeyedLookupBoundaries, KeysOf256AndMoreNeverMatchAndWriteOneByte) {
  const temp_file file(std::string(600, 'K') + "\n");
  for (const std::size_t k : {256u, 257u, 1000u}) {
    for (const guard_side side : kGuardSides) {
      SCOPED_TRACE(side_name(side));
      const guarded_string key(std::string(k, 'K'), side);
      auto stream = file.open();
      guarded_block value(1, '\x5A', side);
      GetStringItem(stream.get(), key.c_str(), value.data());
      EXPECT_EQ(value.data()[0], '\0');
      GetStringItem_mode(stream.get(), key.c_str(), value.data(), 0);
      EXPECT_EQ(value.data()[0], '\0');
    }
  }
}

// ---- pattern seek: patterns against the guard page ------------------------------

TEST(PatternSeekBoundaries, PatternsAtAndBeyondTheLimit) {
  const std::string body = std::string(256, 'p');
  // The leading x puts the p's at offset 1, so a match of n characters must leave the stream at 1
  // + n, which is 257 for the longest accepted pattern.
  const temp_file file("x" + body + "x");
  for (const std::size_t length : {1u, 255u, 256u, 257u, 5000u}) {
    SCOPED_TRACE(length);
    const guarded_string pattern(std::string(length, 'p'));
    auto stream = file.open();
    const int found = Move_File_Pointer_next_string(stream.get(), pattern.c_str(), 0);
    EXPECT_EQ(found, length <= 256 ? 1 : 0);
    EXPECT_EQ(test_files::position(stream.get()), length <= 256 ? static_cast<std::int64_t>(1 + length) : 0);
  }
  const guarded_string empty("");
  auto stream = file.open();
  // An empty pattern counts as not found.
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), empty.c_str(), 0), 0);
}

// ---- stream buffers: a caller's buffer of every size against the guard page -----

#if !defined(BRISALUN_ENGINE_STREAMS)
// (The run-time engine's streams have no setvbuf.)

// A log whose every line begins with a timestamp, long enough for the
// searches to choose their pair or their line start there, then 100 KB over
// two letters, where a long pattern's search skips; searched in a caller's
// stream buffer of every size around 4 KiB (and a few others), placed
// against an unreadable page after it and before it: no search reads a
// byte outside the buffer, and each leaves the stream where a character
// reader would.
TEST(StreamBufferBoundaries, TheSearchesStayInsideACallersBufferOfEverySize) {
  std::string text;
  // Each line stands for a tenth of a second and takes 46 characters, so 3261 lines pass 150000
  // and the log ends at 00:05:26. The later times searched for below are therefore absent.
  for (int i = 0; text.size() < 150000; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "2026-12-17 %02d:%02d:%02d.%03d level=%d flow=%05d.%02d\n", i / 36000 % 24,
                  i / 600 % 60, i / 10 % 60, i * 97 % 1000, i % 4, i * 7 % 100000, i % 100);
    text += line;
  }
  std::string two_letters(100000, 'a');
  // A fixed seed makes the text, and so the positions computed from it, the same in each run;
  // unsigned overflow wraps by definition.
  unsigned state = 12345;
  for (char &c : two_letters) {
    state = state * 1103515245u + 12345u;
    // Bit 16 is used because the low bits of such a generator repeat after very short periods.
    c = (state >> 16) & 1 ? 'b' : 'a';
  }
  // This is the longest pattern the seek accepts. Cutting the letters at the same offset and
  // appending the pattern later leaves its only occurrence at the end, behind 99000 similar
  // letters.
  const std::string long_pattern = two_letters.substr(99000, 256);
  two_letters.erase(99000);
  const std::string last_line = "2026-12-18 00:00:00.012 level=3 flow=00000.00";
  text += two_letters + long_pattern + "\n" + last_line + "\n";
  const std::int64_t after_pattern = static_cast<std::int64_t>(text.find(long_pattern) + long_pattern.size());
  // 11 is the length of the line feed and date being searched for.
  const std::int64_t after_date = static_cast<std::int64_t>(text.find("\n2026-12-18") + 11);
  // Confirms that the appended pattern is the first occurrence, so the search really has to cross
  // all the letters; the 2 counts the line feeds on either side of last_line.
  ASSERT_EQ(text.find(long_pattern), text.size() - last_line.size() - 2 - long_pattern.size());
  const temp_file file(text);

  std::vector<std::size_t> sizes = {512, 1000, 2047, 2048, 2049, 8191, 8192, 8193};
  // Every size within 32 bytes of 4096, so that the buffer's end shifts byte by byte against the
  // text.
  for (std::size_t size = 4064; size <= 4128; ++size) sizes.push_back(size);
  for (const std::size_t size : sizes) {
    for (const guard_side side : kGuardSides) {
      SCOPED_TRACE("buffer of " + std::to_string(size) + ", " + side_name(side));
      // Declared before the stream so that it is destroyed after it, even when an assertion leaves
      // the test early.
      guarded_block buffer(size, '\x5A', side);
      // Binary mode keeps stream positions equal to indexes into `text` on Windows.
      auto stream = file.open("rb");
      // setvbuf() has to come before any other operation on the stream.
      ASSERT_EQ(std::setvbuf(stream.get(), buffer.data(), _IOFBF, size), 0);
      char value[256];
      // The key stands on the last line, so the lookup runs through the whole file and refills the
      // buffer many times.
      EXPECT_STREQ(GetStringItem(stream.get(), "2026-12-18", value), " 00:00:00.012 level=3 flow=00000.00");
      EXPECT_STREQ(GetStringItem(stream.get(), "2026-12-17 12:34:56.789 level=1 flow=", value), "");
      // A failed search has to put the stream back where it stood, here at 0.
      EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "2026-12-17 23:59:59.999", 0), 0);
      EXPECT_EQ(test_files::position(stream.get()), 0);
      EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "\n2026-12-18", 0), 1);
      EXPECT_EQ(test_files::position(stream.get()), after_date);
      // The pattern lies before the position the last search left, so finding it shows that mode 0
      // starts from the beginning of the file.
      EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), long_pattern.c_str(), 0), 1);
      EXPECT_EQ(test_files::position(stream.get()), after_pattern);
      char line[128];
      // Ordinary input must carry on from there: the next character is the line feed after the
      // pattern, so the line read is just that.
      ASSERT_NE(test_files::read_line(line, sizeof line, stream.get()), nullptr);
      EXPECT_STREQ(line, "\n");
      stream.reset();  // closed before its buffer goes
    }
  }
}
#endif

// ---- trims and counting: exactly sized strings of any length ----------------------

TEST(StringBoundaries, TrimsAndCountStayInsideTheString) {
  std::string long_text(1 << 20, 'x');
  for (std::size_t i = 0; i < long_text.size(); i += 7) long_text[i] = ' ';
  // Strings of spaces alone matter with the page in front: the trailing trim walks back to the
  // start and must stop there without looking at the byte before it.
  const std::string inputs[] = {"", " ", "     ", "x", " x ", std::string(259, 'n'),
                                std::string(300, ' ') + std::string(259, 'n') + std::string(300, ' '),
                                long_text};
  using trim = void(BRISALUN_CALL *)(char *);
  for (const std::string &input : inputs) {
    for (const guard_side side : kGuardSides) {
      for (const trim f : {static_cast<trim>(VQL_All_Trim), static_cast<trim>(VQL_LTrim),
                           static_cast<trim>(VQL_RTrim), static_cast<trim>(VQL_Trim)}) {
        // A new copy for each trim, since they edit in place.
        guarded_string text(input, side);
        f(text.c_str());
        EXPECT_LE(std::strlen(text.c_str()), input.size()) << side_name(side);
      }
      const guarded_string text(input, side);
      EXPECT_GE(Count_item_in_string(text.c_str()), 0);
    }
  }
}

// ---- paths: 260-byte file names, 79-byte extensions, exact path arrays -----------

TEST(PathBoundaries, FileNamesOf259And260Characters) {
  // 259 characters and the NUL fill the 260-byte block; from 260 on, the result must be empty and
  // not a shortened name.
  for (const std::size_t length : {0u, 1u, 258u, 259u, 260u, 261u, 4000u}) {
    for (const guard_side side : kGuardSides) {
      SCOPED_TRACE(std::to_string(length) + ", " + side_name(side));
      const std::string name(length, 'f');
      const guarded_string path("C:\\dir\\" + name, side);
      guarded_block out(260, '\x5A', side);
      Extract_Filename_only(path.c_str(), out.data());
      EXPECT_EQ(std::string(out.data()), length <= 259 ? name : "");
      const guarded_string bare(name, side);
      Extract_Filename_only(bare.c_str(), out.data());
      EXPECT_EQ(std::string(out.data()), length <= 259 ? name : "");
    }
  }
}

// The name starts 5 bytes into the array and moves down to its start, so source and destination
// overlap and the copy must allow for that.
TEST(PathBoundaries, FileNameIntoThePathsOwnArray) {
  for (const guard_side side : kGuardSides) {
    guarded_string path("C:\\a\\" + std::string(259, 'f'), side);
    Extract_Filename_only(path.c_str(), path.c_str());
    EXPECT_EQ(std::string(path.c_str()), std::string(259, 'f')) << side_name(side);
  }
}

// The length includes the dot: 78 characters and the NUL fill the 79-byte block, while 79 must
// give an empty result. Length 1 is a lone dot, which is still returned.
TEST(PathBoundaries, ExtensionsOf78And79Characters) {
  for (const std::size_t length : {1u, 2u, 77u, 78u, 79u, 80u, 3000u}) {
    SCOPED_TRACE(length);
    const std::string extension = "." + std::string(length - 1, 'e');
    // The same extension must come back with a directory, without one, before two trailing
    // backslashes and behind a 79-character directory name.
    for (const std::string &path : {"C:\\d\\f" + extension, "f" + extension,
                                    "C:\\d\\f" + extension + "\\\\", std::string(79, 'p') + "\\f" + extension}) {
      for (const guard_side side : kGuardSides) {
        const guarded_string guarded_path(path, side);
        guarded_block out(79, '\x5A', side);
        ZT_Get_FileExtension(guarded_path.c_str(), out.data());
        EXPECT_EQ(std::string(out.data()), length <= 78 ? extension : "") << side_name(side);
      }
    }
  }
}

TEST(PathBoundaries, ChangedPathFitsItsLengthPlusTheNewExtension) {
  const std::string paths[] = {"", "\\", "\\\\\\", "x", ".profile", "name.", "C:\\d\\run.log",
                               "C:\\dir.d\\", "C:\\run\\\\", std::string(79, 'p'),
                               std::string(78, 'p') + ".", std::string(79, 'p') + "\\" + std::string(500, 'q') + ".long",
                               "\\\\server\\share\\a.b.c\\"};
  const std::string extensions[] = {"", ".", ".bak", "bak", std::string(300, 'e')};
  for (const std::string &path : paths) {
    for (const std::string &extension : extensions) {
      for (const guard_side side : kGuardSides) {
        SCOPED_TRACE(path + " + " + extension + ", " + side_name(side));
        // Room for the path, the new extension and one NUL. C:\d\run.log with .bak gets 12 + 4 + 1
        // = 17 bytes; x with bak gets 5, so a dot added between them would not fit.
        guarded_block changed(path.size() + extension.size() + 1, '\x5A', side);
        std::memcpy(changed.data(), path.c_str(), path.size() + 1);
        const guarded_string new_extension(extension, side);
        ZT_change_extension(changed.data(), new_extension.c_str());
        // Bounds the length only; the resulting text is not compared here.
        EXPECT_LE(std::strlen(changed.data()), path.size() + extension.size());
      }
    }
  }
}

TEST(FileSizeBoundaries, NameAgainstTheGuardPage) {
  const temp_file file("12345");
  const guarded_string name(file.path());
  guarded_block size_variable(sizeof(std::int32_t));
  EXPECT_EQ(ZT_GetFileSize(name.c_str(), reinterpret_cast<std::int32_t *>(size_variable.data())), 0);
  std::int32_t size = 0;
  std::memcpy(&size, size_variable.data(), sizeof size);
  EXPECT_EQ(size, 5);
}

// ---- numbers: exact result variables and arrays ------------------------------------

TEST(NumberBoundaries, HoursSplitWritesExactlyThreeIntegers) {
  guarded_block h(4), m(4), s(4);
  Extract_HMS_from_Htime(12.345, reinterpret_cast<std::int32_t *>(h.data()),
                         reinterpret_cast<std::int32_t *>(m.data()),
                         reinterpret_cast<std::int32_t *>(s.data()));
  std::int32_t values[3];
  std::memcpy(&values[0], h.data(), 4);
  std::memcpy(&values[1], m.data(), 4);
  std::memcpy(&values[2], s.data(), 4);
  EXPECT_EQ(values[0], 12);
  EXPECT_EQ(values[1], 20);
  EXPECT_EQ(values[2], 42);
}

TEST(NumberBoundaries, MaxMinReadsExactlyCountElements) {
  // Entry 0 is a placeholder, since the loop starts at code 1.
  const std::size_t sizes[] = {0, 1, 4, 4, 4, 8};  // bytes per element by type code
  for (std::int32_t code = 1; code <= 5; ++code) {
    for (const std::int32_t count : {1, 7, 1000}) {
      guarded_block data(sizes[code] * static_cast<std::size_t>(count), 0);
      // The exports update running values: from a maximum of -1 and a minimum of 1, elements that
      // are all 0 must move both to 0.
      double running[2] = {-1.0, 1.0};
      guarded_block maximum(sizeof(double)), minimum(sizeof(double));
      std::memcpy(maximum.data(), &running[0], sizeof(double));
      std::memcpy(minimum.data(), &running[1], sizeof(double));
      Find_Max_Min_value(data.data(), code, count, reinterpret_cast<double *>(maximum.data()),
                         reinterpret_cast<double *>(minimum.data()));
      std::memcpy(&running[0], maximum.data(), sizeof(double));
      std::memcpy(&running[1], minimum.data(), sizeof(double));
      EXPECT_EQ(running[0], 0.0);
      EXPECT_EQ(running[1], 0.0);
    }
  }
}

// ---- popups: compositions of 99 characters and more --------------------------------

TEST(PopupBoundaries, CompositionsAtAndBeyond99Characters) {
  struct composition {
    std::size_t label;
    std::size_t value;  // 0: numeric popup with -FLT_MIN (12 characters)
  };
  // The message is label, line feed and value, limited to 99 characters. 86 + 1 + 12 and 60 + 1 +
  // 38 give exactly 99; a label of 87 or a value of 39 gives 100 and loses the last character.
  for (const composition c : {composition{86, 0}, composition{87, 0}, composition{200, 0},
                              composition{60, 38}, composition{60, 39}, composition{98, 0},
                              composition{0, 98}, composition{0, 99}, composition{500, 500}}) {
    SCOPED_TRACE(std::to_string(c.label) + "+" + std::to_string(c.value));
    const guarded_string title("t");
    const guarded_string label(std::string(c.label, 'L'));
    // Clears earlier records, so that the single call found afterwards is this popup's.
    fake_engine::reset();
    std::string expected;
    if (c.value == 0) {
      VQL_ValuePopup(title.c_str(), label.c_str(), -FLT_MIN);
      expected = label.c_str() + std::string("\n-1.17549e-38");
    } else {
      const guarded_string value(std::string(c.value, 'V'));
      VQL_StrValuePopup(title.c_str(), label.c_str(), value.c_str());
      expected = label.c_str() + std::string("\n") + value.c_str();
    }
    ASSERT_EQ(fake_engine::calls().size(), 1u);
    EXPECT_EQ(fake_engine::calls()[0].message, expected.substr(0, 99));
  }
}

}  // namespace
