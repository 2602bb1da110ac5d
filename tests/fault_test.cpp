// Streams that fail part-way, names that are not regular files, and no
// descriptor left open (POSIX).
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brisalun_dll.h"
#include "test_files.h"

namespace {

using test_files::position;
using test_files::seek;

// A read-only stream over `content` whose reads fail from `fail_at` on, and
// which records every read and seek that reaches it.
class scripted_stream {
 public:
  scripted_stream(std::string content, std::int64_t fail_at)
      : content_(std::move(content)), fail_at_(fail_at) {
    cookie_io_functions_t io{};
    io.read = &scripted_stream::read;
    io.seek = &scripted_stream::seek_to;
    stream_ = fopencookie(this, "r", io);
  }
  ~scripted_stream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  std::FILE *get() const { return stream_; }

  struct read_record {
    std::int64_t offset;
    std::size_t bytes;
  };
  std::vector<read_record> reads;
  std::vector<std::int64_t> absolute_seeks;  // targets of SEEK_SET
  std::vector<std::size_t> reads_before_seek;  // reads.size() at each of them
  void forget() {
    reads.clear();
    absolute_seeks.clear();
    reads_before_seek.clear();
  }

 private:
  static ssize_t read(void *cookie, char *buffer, std::size_t size) {
    auto *self = static_cast<scripted_stream *>(cookie);
    if (self->offset_ >= self->fail_at_) {
      errno = EIO;
      return -1;
    }
    const std::int64_t end =
        std::min<std::int64_t>(static_cast<std::int64_t>(self->content_.size()), self->fail_at_);
    const std::size_t n = static_cast<std::size_t>(
        std::max<std::int64_t>(0, std::min<std::int64_t>(end - self->offset_, static_cast<std::int64_t>(size))));
    std::memcpy(buffer, self->content_.data() + self->offset_, n);
    self->reads.push_back({self->offset_, n});
    self->offset_ += static_cast<std::int64_t>(n);
    return static_cast<ssize_t>(n);
  }
  static int seek_to(void *cookie, off64_t *offset, int whence) {
    auto *self = static_cast<scripted_stream *>(cookie);
    std::int64_t target = *offset;
    if (whence == SEEK_CUR) target += self->offset_;
    if (whence == SEEK_END) target += static_cast<std::int64_t>(self->content_.size());
    if (target < 0) return -1;
    if (whence == SEEK_SET) {
      self->absolute_seeks.push_back(target);
      self->reads_before_seek.push_back(self->reads.size());
    }
    self->offset_ = target;
    *offset = target;
    return 0;
  }

  std::string content_;
  std::int64_t fail_at_;
  std::int64_t offset_ = 0;
  std::FILE *stream_ = nullptr;
};

const std::string kContent = "A=1\nB=2\nC=3\nD=4\nE=5\n";  // 20 bytes

TEST(FailingStreams, ReadErrorEndsALookupLikeTheEndOfTheStream) {
  for (const std::int64_t fail_at : {0, 3, 8, 11, 12}) {
    SCOPED_TRACE(fail_at);
    scripted_stream stream(kContent, fail_at);
    ASSERT_NE(stream.get(), nullptr);
    seek(stream.get(), 2);
    char value[256];
    GetStringItem(stream.get(), "E=", value);  // lies beyond the failure
    EXPECT_STREQ(value, "");
    EXPECT_EQ(position(stream.get()), 2);
    GetStringItem_mode(stream.get(), "E=", value, 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(position(stream.get()), 2);
  }
}

// A key that no piece can begin with (a line feed before its last byte, or
// longer than a piece) is answered without a search, but the stream is
// read to its end as a line read reads it: the same reads, the same error
// indicator after a read error, the same position, as for a key that is
// merely missing.
TEST(FailingStreams, AKeyNoPieceCanBeginIsReadToTheEndAsAMissingOne) {
  const std::string never_keys[] = {"A=1\nB", "\n\n", "E=5\n\n", std::string(256, 'A')};
  for (const std::int64_t fail_at : {std::int64_t{1000}, std::int64_t{0}, std::int64_t{5}, std::int64_t{12}}) {
    for (const std::string &key : never_keys) {
      for (const int mode : {-1, 0, 1}) {  // GetStringItem, or GetStringItem_mode in that start mode
        SCOPED_TRACE("reads fail at " + std::to_string(fail_at) + ", key of " + std::to_string(key.size()) +
                     " bytes, mode " + std::to_string(mode));
        const auto lookup = [mode](std::FILE *f, const char *k, char *value) {
          if (mode < 0) return GetStringItem(f, k, value);
          return GetStringItem_mode(f, k, value, mode);
        };
        scripted_stream never(kContent, fail_at), missing(kContent, fail_at);
        ASSERT_NE(never.get(), nullptr);
        ASSERT_NE(missing.get(), nullptr);
        for (scripted_stream *s : {&never, &missing}) {
          seek(s->get(), 2);
          s->forget();
        }
        char value[256] = "unchanged";
        char missing_value[256] = "unchanged";
        lookup(never.get(), key.c_str(), value);
        lookup(missing.get(), "Z=", missing_value);
        EXPECT_STREQ(value, "");
        EXPECT_STREQ(value + 1, missing_value + 1);  // nothing written past the terminator
        EXPECT_EQ(position(never.get()), 2);
        EXPECT_EQ(std::ferror(never.get()) != 0, std::ferror(missing.get()) != 0);
        EXPECT_EQ(std::ferror(never.get()) != 0, fail_at < static_cast<std::int64_t>(kContent.size()));
        EXPECT_EQ(std::feof(never.get()), std::feof(missing.get()));
        ASSERT_EQ(never.reads.size(), missing.reads.size());
        for (std::size_t i = 0; i < never.reads.size(); ++i) {
          EXPECT_EQ(never.reads[i].offset, missing.reads[i].offset);
          EXPECT_EQ(never.reads[i].bytes, missing.reads[i].bytes);
        }
        EXPECT_EQ(never.absolute_seeks, missing.absolute_seeks);
        EXPECT_EQ(std::fgetc(never.get()), std::fgetc(missing.get()));
      }
    }
  }
}

TEST(FailingStreams, ReadErrorEndsAPatternSeekLikeTheEndOfTheStream) {
  for (const std::int64_t fail_at : {0, 5, 13}) {
    SCOPED_TRACE(fail_at);
    scripted_stream stream(kContent, fail_at);
    ASSERT_NE(stream.get(), nullptr);
    seek(stream.get(), 1);
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "E=5", 0), 0);
    EXPECT_EQ(position(stream.get()), 1);
    EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "E=5", 1), 0);
    EXPECT_EQ(position(stream.get()), 1);
  }
}

TEST(FailingStreams, ReadErrorInsideTheMatchingPieceDropsIt) {
  // "C=3\n" is bytes 8 to 11; the reads fail after its key, or before its
  // line feed.  As fgets drops a line that a read error cut short, the piece
  // does not match: the value is empty and the stream goes back.
  const struct {
    const char *what;
    void (*call)(std::FILE *, char *);
  } calls[] = {
      {"GetStringItem", [](std::FILE *f, char *v) { GetStringItem(f, "C=", v); }},
      {"GetStringItem_mode 0", [](std::FILE *f, char *v) { GetStringItem_mode(f, "C=", v, 0); }},
      {"GetStringItem_mode 1", [](std::FILE *f, char *v) { GetStringItem_mode(f, "C=", v, 1); }},
  };
  for (const std::int64_t fail_at : {10, 11}) {
    for (const auto &c : calls) {
      SCOPED_TRACE(std::string(c.what) + ", reads fail at " + std::to_string(fail_at));
      scripted_stream stream(kContent, fail_at);
      ASSERT_NE(stream.get(), nullptr);
      seek(stream.get(), 2);
      char value[256];
      c.call(stream.get(), value);
      EXPECT_STREQ(value, "");
      EXPECT_EQ(position(stream.get()), 2);
      EXPECT_TRUE(std::ferror(stream.get()));  // as the failed read left it
    }
  }
}

TEST(FailingStreams, MatchBeforeTheFailureIsFound) {
  scripted_stream stream(kContent, 13);
  char value[256];
  GetStringItem_mode(stream.get(), "C=", value, 0);
  EXPECT_STREQ(value, "3");
  EXPECT_EQ(position(stream.get()), 12);
}

// Reads [first, last) follow one another without a gap or a step back.
void expect_contiguous(const scripted_stream &stream, std::size_t first, std::size_t last) {
  for (std::size_t i = first + 1; i < last; ++i)
    EXPECT_EQ(stream.reads[i].offset,
              stream.reads[i - 1].offset + static_cast<std::int64_t>(stream.reads[i - 1].bytes));
}

TEST(FailingStreams, PatternSeekReadsForwardOnlyAndSeeksOnlyToStartAndBack) {
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "aab" + std::to_string(i) + "\n";
  const auto size = static_cast<std::int64_t>(content.size());
  scripted_stream stream(content, size + 1);

  // Found from the current position: no seek at all, reads strictly forward.
  seek(stream.get(), 100);
  stream.forget();
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "aab4999\n", 1), 1);
  EXPECT_EQ(position(stream.get()), size);
  EXPECT_TRUE(stream.absolute_seeks.empty());
  expect_contiguous(stream, 0, stream.reads.size());

  // Not found in start mode 0: one seek to the beginning, the whole stream
  // read forward once, then one seek back (the C library may land on its
  // buffer boundary at or before the entry position and read up to it).
  seek(stream.get(), 100);
  stream.forget();
  EXPECT_EQ(Move_File_Pointer_next_string(stream.get(), "aab5000", 0), 0);
  EXPECT_EQ(position(stream.get()), 100);
  ASSERT_EQ(stream.absolute_seeks.size(), 2u);
  EXPECT_EQ(stream.absolute_seeks[0], 0);
  EXPECT_LE(stream.absolute_seeks[1], 100);
  const std::size_t first = stream.reads_before_seek[0];
  const std::size_t last = stream.reads_before_seek[1];
  ASSERT_LT(first, last);
  EXPECT_EQ(stream.reads[first].offset, 0);
  expect_contiguous(stream, first, last);
  EXPECT_EQ(stream.reads[last - 1].offset + static_cast<std::int64_t>(stream.reads[last - 1].bytes), size);
}

// ---- ZT_GetFileSize on names that are not regular files --------------------------

constexpr std::int32_t kUntouched = 0x5A5A5A5A;

std::int32_t size_result(const std::string &name, std::int32_t &size) {
  // A call that blocked (a FIFO opened to be read waits for a writer that
  // never comes) would not return: the test then fails at its own time
  // limit, which follows the whole test's work, not one call's guess.
  return ZT_GetFileSize(name.c_str(), &size);
}

TEST(FileSizeFaults, NotARegularFileOrNotReadableGivesMinusOneAndLeavesTheSize) {
  const std::string dir = test_files::unique_path("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = test_files::unique_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const test_files::temp_file secret("secret");
  ASSERT_EQ(chmod(secret.path().c_str(), 0), 0);
  for (const std::string &name : {dir, fifo, std::string(), std::string("/dev/null"),
                                  test_files::unique_path("missing")}) {
    SCOPED_TRACE(name);
    std::int32_t size = kUntouched;
    EXPECT_EQ(size_result(name, size), -1);
    EXPECT_EQ(size, kUntouched);
  }
  {
    // Root reads any file: ask as an unprivileged user.
    const bool root = geteuid() == 0;
    if (root) ASSERT_EQ(seteuid(65534), 0);
    std::int32_t size = kUntouched;
    const std::int32_t result = size_result(secret.path(), size);
    if (root) ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(size, kUntouched);
  }
  rmdir(dir.c_str());
  unlink(fifo.c_str());
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR *fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

TEST(FileSizeFaults, TwoThousandCallsLeaveNoDescriptorOpen) {
  const test_files::temp_file file("0123456789");
  const std::string dir = test_files::unique_path("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = test_files::unique_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string names[] = {file.path(), dir, fifo, "", test_files::unique_path("missing")};
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 2000; ++i) {
    std::int32_t size = 0;
    ZT_GetFileSize(names[i % 5].c_str(), &size);
  }
  EXPECT_EQ(open_descriptors(), before);
  rmdir(dir.c_str());
  unlink(fifo.c_str());
}

}  // namespace

#endif
