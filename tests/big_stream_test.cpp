// Streams beyond 4 GiB (sparse files): positions are 64-bit throughout, and
// files too large for a 32-bit size are refused.  (The run-time engine's
// streams have 32-bit positions: its flavour reads no such stream.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "brisalun_dll.h"
#include "test_files.h"

namespace {

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// A file whose `head` starts it and whose `tail` ends at `size` bytes; the
// bytes between are a hole that takes no disk space where the file system
// supports it.
class sparse_file {
 public:
  sparse_file(const std::string &head, std::int64_t size, const std::string &tail)
      : path_(test_files::unique_path("sparse")) {
    test_files::c_file out(std::fopen(path_.c_str(), "wb"));
    if (!out) return;
    std::fwrite(head.data(), 1, head.size(), out.get());
    seek_to(out.get(), size - static_cast<std::int64_t>(tail.size()));
    if (!tail.empty()) std::fwrite(tail.data(), 1, tail.size(), out.get());
    else {
      seek_to(out.get(), size - 1);
      std::fputc(0, out.get());
    }
    ok_ = std::fflush(out.get()) == 0 && position_of(out.get()) == size;
  }
  ~sparse_file() { std::remove(path_.c_str()); }
  bool ok() const { return ok_; }
  const std::string &path() const { return path_; }

 private:
  static void seek_to(std::FILE *f, std::int64_t where) {
#if defined(_WIN32)
    _fseeki64(f, where, SEEK_SET);
#else
    fseeko(f, where, SEEK_SET);
#endif
  }
  static std::int64_t position_of(std::FILE *f) {
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return ftello(f);
#endif
  }

  std::string path_;
  bool ok_ = false;
};

const std::int64_t kBigSize = 4 * kGiB + 4096;
const std::string kTail = "\nMARK=beyond\nEND=1\n";

#if !defined(BRISALUN_ENGINE_STREAMS)
TEST(BigStreams, LookupsAndSeeksBeyondFourGiBPutTheStreamBackExactly) {
  using test_files::position;
  using test_files::seek;
  const sparse_file file("HEAD=first\n", kBigSize, kTail);
  ASSERT_TRUE(file.ok());
  test_files::stream stream = test_files::open_stream(file.path());
  ASSERT_TRUE(stream);
  const std::int64_t tail_start = kBigSize - static_cast<std::int64_t>(kTail.size());
  const std::int64_t beyond = tail_start - 100;  // in the hole, past 4 GiB
  ASSERT_GT(beyond, 4 * kGiB);
  char value[256];

  // Reads the head only, then seeks back to a position beyond 4 GiB.
  seek(stream.get(), beyond);
  GetStringItem(stream.get(), "HEAD=", value);
  EXPECT_STREQ(value, "first");
  EXPECT_EQ(position(stream.get()), beyond);

  // Failed searches from beyond 4 GiB return there.
  GetStringItem_mode(stream.get(), "ABSENT=", value, 1);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(position(stream.get()), beyond);
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "[NOWHERE]", 1), 0);
  EXPECT_EQ(position(stream.get()), beyond);
  EXPECT_FALSE(test_files::at_end(stream.get()));

  // Successful ones leave the stream exactly after what they found.
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "MARK=", 1), 1);
  EXPECT_EQ(position(stream.get()), tail_start + 6);
  GetStringItem_mode(stream.get(), "END=", value, 1);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(position(stream.get()), kBigSize);
}
#endif

TEST(BigStreams, FileSizeRefusesFilesOf2GiBAndMore) {
  struct size_case {
    std::int64_t size;
    std::int32_t result;
  };
  for (const size_case c : {size_case{2 * kGiB - 1, 0}, size_case{2 * kGiB, -1},
                            size_case{kBigSize, -1}}) {
    SCOPED_TRACE(c.size);
    const sparse_file file("", c.size, "");
    ASSERT_TRUE(file.ok());
    std::int32_t size = 0x5A5A5A5A;
    EXPECT_EQ(ZT_GetFileSize(file.path().c_str(), &size), c.result);
    EXPECT_EQ(size, c.result == 0 ? static_cast<std::int32_t>(c.size) : 0x5A5A5A5A);
  }
}

}  // namespace
