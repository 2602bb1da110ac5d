// 32-bit x86 only (Linux and Windows): every export of the shipped library
// called through a stack frame built by hand, as a host that declares the
// functions itself would call them.  Each call must remove exactly its
// documented argument bytes, and the results must be right, which shows that
// every argument was taken from the slot where the host put it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "library_loader.h"
#include "loaded_library.h"
#include "message_box_closer.h"
#include "stack_frames.h"
#include "test_files.h"

// The frames are built by the check core's brisalun_call_with_frame
// (tools/check/stack_frames.h), which the brisalun host's check uses too.

namespace {

static_assert(sizeof(void *) == 4, "this test is for 32-bit x86");

std::map<std::string, int> documented_bytes() {
  std::map<std::string, int> bytes;
  for (const auto &entry : test_files::export_list(BRISALUN_EXPORTS_FILE)) bytes.insert(entry);
  return bytes;
}

std::uint32_t word(const void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// A double takes two slots, low half first.
void push_double(std::vector<std::uint32_t> &words, double d) {
  std::uint32_t halves[2];
  std::memcpy(halves, &d, sizeof halves);
  words.push_back(halves[0]);
  words.push_back(halves[1]);
}

class StdcallFrames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.loaded()) << BRISALUN_DLL_FILE; }

  // Calls `name` with `words` and checks the bytes it removed.
  std::uint32_t call(const char *name, const std::vector<std::uint32_t> &words) {
    void *function = library_.symbol(name);
    EXPECT_NE(function, nullptr) << name;
    if (function == nullptr) return 0;
    std::int32_t removed = -1;
    const std::uint32_t result =
        brisalun_call_with_frame(function, words.data(), static_cast<std::uint32_t>(words.size()), &removed);
    EXPECT_EQ(removed, documented_bytes().at(name)) << name;
    EXPECT_EQ(removed, static_cast<std::int32_t>(words.size() * 4)) << name;
    return result;
  }

  const loaded_library &library() const { return library_; }

 private:
  loaded_library library_{BRISALUN_DLL_FILE};
};

// The check core's frame of every export, the one that brisalun check
// makes at a site; its table of argument bytes must be the contract's.
TEST_F(StdcallFrames, EveryExportRemovesExactlyItsArgumentBytes) {
  brisalun_host::library_exports exports;
#define BRISALUN_BIND_BY_NAME(name) \
  exports.name = reinterpret_cast<decltype(exports.name)>(library().symbol(#name));
  BRISALUN_FOR_EACH_EXPORT(BRISALUN_BIND_BY_NAME)
#undef BRISALUN_BIND_BY_NAME
  std::vector<brisalun_check::frame_result> results;
  {
    const message_box_closer closer("brisalun check");
    results = brisalun_check::check_stack_frames(exports, brisalun_check::own_runtime(), true);
  }
  const auto documented = documented_bytes();
  ASSERT_EQ(results.size(), documented.size());
  for (const auto &r : results) {
    SCOPED_TRACE(r.function);
    ASSERT_EQ(documented.count(r.function), 1u);
    EXPECT_EQ(r.expected_bytes, documented.at(r.function));
    EXPECT_EQ(r.removed_bytes, documented.at(r.function));
    EXPECT_TRUE(r.result_right) << r.detail;
  }
}

// The hours split must not depend on the caller's x87 precision: with the
// precision control at extended (64-bit significand), a product carried in
// x87 registers would give 35, 0 and 45 seconds for these inputs.
TEST_F(StdcallFrames, HoursSplitIgnoresTheCallersX87Precision) {
  std::uint16_t saved = 0;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  const std::uint16_t extended = static_cast<std::uint16_t>((saved & ~0x0300u) | 0x0300u);
  struct row {
    double hours;
    std::int32_t h, m, s;
  };
  const row rows[] = {{0.01, 0, 0, 36}, {1.0 / 3600.0, 0, 0, 1}, {286.0 / 3600.0, 0, 4, 46},
                      {61.0 / 60.0, 1, 0, 59}, {12.345, 12, 20, 42}, {-2.7525, -2, -45, -8}};
  for (const row &r : rows) {
    std::int32_t h = -1, m = -1, s = -1;
    std::vector<std::uint32_t> words;
    push_double(words, r.hours);
    words.insert(words.end(), {word(&h), word(&m), word(&s)});
    __asm__ volatile("fldcw %0" : : "m"(extended));
    call("Extract_HMS_from_Htime", words);
    std::uint16_t after = 0;
    __asm__ volatile("fnstcw %0" : "=m"(after));
    __asm__ volatile("fldcw %0" : : "m"(saved));
    EXPECT_EQ(after, extended);  // the caller's setting is left alone
    EXPECT_EQ(h, r.h) << r.hours;
    EXPECT_EQ(m, r.m) << r.hours;
    EXPECT_EQ(s, r.s) << r.hours;
  }
}

}  // namespace
