// File name and extension of backslash-separated paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brisalun_dll.h"

namespace {

// Checks how the library finds the file name and the extension of a path and how it replaces the
// extension in place. Three helpers wrap the calls and return strings, and the table runs every
// path through all of them. The tests after it cover what a table of strings cannot show: shared
// buffers, length limits, which bytes get written, and the host's strtok state. Output buffers are
// filled with a nonzero byte first, so a missing terminator or a stray write can be noticed.
constexpr char kFill = '\x5A';

std::string file_name_of(const std::string &path) {
  std::vector<char> out(path.size() + 300, kFill);
  Extract_Filename_only(path.c_str(), out.data());
  return out.data();
}

std::string extension_of(const std::string &path) {
  char out[200];
  std::memset(out, kFill, sizeof out);
  ZT_Get_FileExtension(path.c_str(), out);
  return out;
}

// The change happens in place, so the array needs room for the longest outcome, the whole path
// with the extension appended and its NUL. The 16 bytes beyond that are spare.
std::string with_extension(const std::string &path, const std::string &extension) {
  std::vector<char> array(path.size() + extension.size() + 1 + 16, kFill);
  std::memcpy(array.data(), path.c_str(), path.size() + 1);
  ZT_change_extension(array.data(), extension.c_str());
  return array.data();
}

struct path_case {
  std::string path;
  std::string file_name;
  std::string extension;
  // This one is an input to the change; the other members after the path are expected results.
  std::string new_extension;
  std::string changed;
};

void PrintTo(const path_case &c, std::ostream *os) { *os << "'" << c.path << "'"; }

class PathTable : public ::testing::TestWithParam<path_case> {};

TEST_P(PathTable, FileNameExtensionAndChange) {
  const path_case &c = GetParam();
  EXPECT_EQ(file_name_of(c.path), c.file_name);
  EXPECT_EQ(extension_of(c.path), c.extension);
  EXPECT_EQ(with_extension(c.path, c.new_extension), c.changed);
}

// The extension starts at the last dot of the last component, unless that dot is the component's
// first character: archive.tar.gz has .gz, and .profile has none. The new extension goes in
// exactly as given, so "bak" without a dot turns run.log into runbak. With a trailing backslash
// the file name is empty, yet the extension still comes from the component before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathTable,
    ::testing::Values(
        path_case{"C:\\data\\run.log", "run.log", ".log", ".bak", "C:\\data\\run.bak"},
        path_case{"C:\\data\\run.log", "run.log", ".log", "", "C:\\data\\run"},
        path_case{"C:\\data\\run", "run", "", ".bak", "C:\\data\\run.bak"},
        path_case{"C:\\data\\run", "run", "", "", "C:\\data\\run"},
        path_case{"C:\\data.d\\run", "run", "", ".bak", "C:\\data.d\\run.bak"},
        path_case{"archive.tar.gz", "archive.tar.gz", ".gz", ".zip", "archive.tar.zip"},
        path_case{".profile", ".profile", "", ".bak", ".profile.bak"},
        path_case{"C:\\home\\.profile", ".profile", "", ".bak", "C:\\home\\.profile.bak"},
        path_case{"name.", "name.", ".", ".txt", "name.txt"},
        path_case{"x", "x", "", ".y", "x.y"},
        path_case{"C:\\d\\x", "x", "", ".y", "C:\\d\\x.y"},
        path_case{"C:\\data\\run.log", "run.log", ".log", "bak", "C:\\data\\runbak"},
        path_case{"C:\\data\\run", "run", "", "bak", "C:\\data\\runbak"},
        // Forward slashes and drive colons are ordinary characters.
        path_case{"C:/dir/file.txt", "C:/dir/file.txt", ".txt", ".md", "C:/dir/file.md"},
        path_case{"C:/dir.old/file", "C:/dir.old/file", ".old/file", ".bak", "C:/dir.bak"},
        path_case{"C:file.txt", "C:file.txt", ".txt", ".csv", "C:file.csv"},
        // Runs of backslashes separate like one; network paths are no different.
        path_case{"C:\\dir\\\\file.txt", "file.txt", ".txt", ".old", "C:\\dir\\\\file.old"},
        path_case{"\\\\server\\share\\a.b.c", "a.b.c", ".c", ".d", "\\\\server\\share\\a.b.d"},
        path_case{"\\\\server", "server", "", ".x", "\\\\server.x"},
        // Trailing backslashes: the component before them counts, and they stay.
        path_case{"C:\\dir.d\\", "", ".d", ".bak", "C:\\dir.bak\\"},
        path_case{"C:\\run\\", "", "", ".bak", "C:\\run.bak\\"},
        path_case{"C:\\a.tar\\\\\\", "", ".tar", "", "C:\\a\\\\\\"},
        path_case{"C:\\.cfg\\", "", "", ".x", "C:\\.cfg.x\\"},
        // No component at all: empty extension, the new one appended.
        path_case{"", "", "", ".bak", ".bak"},
        path_case{"\\", "", "", ".bak", "\\.bak"},
        path_case{"\\\\\\", "", "", ".bak", "\\\\\\.bak"}));

// The name starts at index 13 of the same array it is written to from index 0, so the call
// overwrites the path it is working on.
TEST(FileName, DestinationMayBeThePathItself) {
  char path[64] = "C:\\data\\logs\\station.cfg";
  Extract_Filename_only(path, path);
  EXPECT_STREQ(path, "station.cfg");
}

TEST(FileName, LimitIs259Characters) {
  const std::string name259(259, 'n');
  const std::string name260(260, 'n');
  std::vector<char> out(600, kFill);
  Extract_Filename_only(("C:\\dir\\" + name259).c_str(), out.data());
  EXPECT_EQ(std::string(out.data()), name259);
  // 259 characters and the NUL fill indexes 0 to 259, so index 260 is the first that must stay
  // untouched.
  EXPECT_EQ(out[260], kFill);
  // Filled again because the first call left name characters behind, which would spoil the check
  // of out[1].
  std::fill(out.begin(), out.end(), kFill);
  Extract_Filename_only(("C:\\dir\\" + name260).c_str(), out.data());
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], kFill);  // nothing else written
  // The path before the file name may be of any length.
  EXPECT_EQ(file_name_of(std::string(5000, 'd') + "\\f.txt"), "f.txt");
}

// The limit counts the dot, so 77 letters still fit and 78 do not. An extension that is too long
// gives an empty string, not a shortened one.
TEST(Extension, LimitIs78Characters) {
  const std::string ext78 = "." + std::string(77, 'e');
  const std::string ext79 = "." + std::string(78, 'e');
  EXPECT_EQ(extension_of("C:\\f" + ext78), ext78);
  EXPECT_EQ(extension_of("C:\\f" + ext79), "");
  // A 79-character path is handled whole, and so is any longer one.
  const std::string path79 = std::string(70, 'p') + "\\file.txt";
  ASSERT_EQ(path79.size(), 79u);
  EXPECT_EQ(extension_of(path79), ".txt");
  EXPECT_EQ(with_extension(path79, ".bak"), std::string(70, 'p') + "\\file.bak");
  const std::string long_path = std::string(3000, 'p') + ".dir\\" + std::string(400, 'f') + ".log";
  EXPECT_EQ(extension_of(long_path), ".log");
  EXPECT_EQ(with_extension(long_path, ".old"),
            std::string(3000, 'p') + ".dir\\" + std::string(400, 'f') + ".old");
}

TEST(Extension, ChangeWritesOnlyTheChangedPathAndItsNul) {
  char array[32];
  std::memset(array, kFill, sizeof array);
  std::strcpy(array, "C:\\run.log");
  ZT_change_extension(array, ".x");
  EXPECT_STREQ(array, "C:\\run.x");
  // Shorter: the old bytes after the new NUL stay as they were.
  EXPECT_EQ(std::string(array + 8, 4), std::string("\0g\0\x5A", 4));
  ZT_change_extension(array, ".longer");
  EXPECT_STREQ(array, "C:\\run.longer");
  // The new path has 13 characters and its NUL is at index 13, so index 14 is the first byte past
  // the write.
  EXPECT_EQ(array[14], kFill);
}

// strtok keeps its place in hidden state between calls. If the library calls disturbed the host's
// state, the next strtok(nullptr) would no longer return the following word of host_text.
TEST(Extension, HostStrtokSequenceContinuesAcrossCalls) {
  char host_text[] = "alpha,beta,gamma,delta";
  ASSERT_STREQ(std::strtok(host_text, ","), "alpha");
  char out[80];
  ZT_Get_FileExtension("C:\\one\\two.txt", out);
  EXPECT_STREQ(out, ".txt");
  EXPECT_STREQ(std::strtok(nullptr, ","), "beta");
  char path[80] = "C:\\one\\two.txt";
  ZT_change_extension(path, ".csv");
  EXPECT_STREQ(path, "C:\\one\\two.csv");
  EXPECT_STREQ(std::strtok(nullptr, ","), "gamma");
  EXPECT_STREQ(std::strtok(nullptr, ","), "delta");
  EXPECT_EQ(std::strtok(nullptr, ","), nullptr);
}

}  // namespace
