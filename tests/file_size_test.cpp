// File size query.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "brisalun_dll.h"
#include "test_files.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using test_files::temp_file;

// Larger than any size these tests create, so an output that still holds it was not written.
constexpr std::int32_t kUntouched = 0x5A5A5A5A;

// The name becomes part of the test's name, so it must be unique within the table and use only
// letters, digits and underscores.
struct size_case {
  const char *name;
  std::string content;
};

class FileSizeTable : public ::testing::TestWithParam<size_case> {};

TEST_P(FileSizeTable, ReportsTheByteCount) {
  const temp_file file(GetParam().content);
  std::int32_t size = kUntouched;
  EXPECT_EQ(ZT_GetFileSize(file.path().c_str(), &size), 0);
  EXPECT_EQ(size, static_cast<std::int32_t>(GetParam().content.size()));
}

// The binary case passes its length explicitly, because a plain literal would end at its leading
// NUL. The CRLF case must give 6; a count made through a Windows text-mode stream would give 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeTable,
    ::testing::Values(size_case{"empty", ""}, size_case{"one_byte", "x"},
                      size_case{"crlf_counts_both_bytes", "a\r\nb\r\n"},
                      size_case{"binary", std::string("\0\x1a\xff\n\r", 5)},
                      size_case{"larger", std::string(100000, 'q')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FileSize, MissingOrEmptyNameFailsAndLeavesTheSizeAlone) {
  for (const std::string name : {test_files::unique_path("missing"), std::string()}) {
    std::int32_t size = kUntouched;
    EXPECT_EQ(ZT_GetFileSize(name.c_str(), &size), -1);
    EXPECT_EQ(size, kUntouched);
  }
}

// A directory can be opened for reading on some POSIX systems, so a successful open does not prove
// that the name is a file.
TEST(FileSize, DirectoryIsNotAFile) {
  const std::string dir = test_files::temp_directory();
  std::int32_t size = kUntouched;
  EXPECT_EQ(ZT_GetFileSize(dir.c_str(), &size), -1);
  EXPECT_EQ(size, kUntouched);
}

TEST(FileSize, NothingStaysOpenAfterTheCall) {
  const std::string path = test_files::unique_path("size-open");
  {
    test_files::c_file out(std::fopen(path.c_str(), "wb"));
    ASSERT_TRUE(out);
    std::fputs("12345", out.get());
  }
  std::int32_t first = 0;
  std::int32_t second = 0;
  ASSERT_EQ(ZT_GetFileSize(path.c_str(), &first), 0);
  ASSERT_EQ(ZT_GetFileSize(path.c_str(), &second), 0);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 5);
  // Windows refuses to delete an open file.
  EXPECT_EQ(std::remove(path.c_str()), 0);
}

#if !defined(_WIN32)
TEST(FileSize, FifoWithoutAWriterFailsAtOnce) {
  const std::string path = test_files::unique_path("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::int32_t size = kUntouched;
  // Opened to be read, a FIFO without a writer would block for as long as
  // none comes, and none ever does here: that the call returns at all is
  // the proof, and a hang meets the test's own time limit.
  EXPECT_EQ(ZT_GetFileSize(path.c_str(), &size), -1);
  EXPECT_EQ(size, kUntouched);
  unlink(path.c_str());
}

// The null device opens normally and reads as empty, so -1 must come from what it is, not from a
// failed open or a size of 0.
TEST(FileSize, DeviceIsNotAFile) {
  std::int32_t size = kUntouched;
  EXPECT_EQ(ZT_GetFileSize("/dev/null", &size), -1);
  EXPECT_EQ(size, kUntouched);
}
#endif

}  // namespace
