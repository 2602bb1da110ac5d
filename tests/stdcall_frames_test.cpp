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

#include "loaded_library.h"
#include "message_box_closer.h"
#include "test_files.h"

// uint32_t call_with_frame(void *function, const uint32_t *words,
//                          uint32_t count, int32_t *bytes_removed)
// Pushes words[count-1] .. words[0] (so words[0] ends up at the lowest
// address, as the first argument), calls `function`, and reports how far the
// stack pointer moved back up while the callee returned.  The stack pointer is
// restored from the frame afterwards, so a wrong callee cannot corrupt the
// caller.  Returns EAX.  The assembler name is given literally, so that it is
// the same on ELF and PE (where C names gain a leading underscore).
extern "C" std::uint32_t call_with_frame(void *function, const std::uint32_t *words,
                                         std::uint32_t count, std::int32_t *bytes_removed)
    __asm__("brisalun_call_with_frame");

__asm__(
    ".text\n"
    ".globl brisalun_call_with_frame\n"
#if !defined(_WIN32)
    ".type brisalun_call_with_frame, @function\n"
#endif
    "brisalun_call_with_frame:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"          // words
    "  movl 16(%ebp), %ecx\n"          // count
    // Align so that the stack is 16-byte aligned at the call.
    "  leal 0(,%ecx,4), %edx\n"
    "  movl %esp, %eax\n"
    "  subl %edx, %eax\n"
    "  andl $-16, %eax\n"
    "  addl %edx, %eax\n"
    "  movl %eax, %esp\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl -4(%esi,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %ebx\n"              // stack pointer at the call
    "  movl 8(%ebp), %eax\n"
    "  call *%eax\n"
    "  movl %esp, %ecx\n"
    "  subl %ebx, %ecx\n"              // bytes the callee removed
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

static_assert(sizeof(void *) == 4, "this test is for 32-bit x86");

std::map<std::string, int> documented_bytes() {
  std::map<std::string, int> bytes;
  for (const auto &entry : test_files::export_list(BRISALUN_EXPORTS_FILE)) bytes.insert(entry);
  return bytes;
}

std::uint32_t word(const void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

std::uint32_t word(float f) {
  std::uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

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
        call_with_frame(function, words.data(), static_cast<std::uint32_t>(words.size()), &removed);
    EXPECT_EQ(removed, documented_bytes().at(name)) << name;
    EXPECT_EQ(removed, static_cast<std::int32_t>(words.size() * 4)) << name;
    called_.push_back(name);
    return result;
  }

  std::vector<std::string> called_;

 private:
  loaded_library library_{BRISALUN_DLL_FILE};
};

TEST_F(StdcallFrames, EveryExportRemovesExactlyItsArgumentBytes) {
  const test_files::temp_file file("A=1\nB=2\n[M]\nB=3\n");
  auto stream = file.open();
  char value[256];

  EXPECT_EQ(call("GetStringItem", {word(stream.get()), word("B="), word(value)}), word(value));
  EXPECT_STREQ(value, "2");
  EXPECT_EQ(call("Move_File_Pointer_next_string", {word(stream.get()), word("[M]\n"), 0}), 1u);
  EXPECT_EQ(test_files::position(stream.get()), 12);
  EXPECT_EQ(call("GetStringItem_mode", {word(stream.get()), word("B="), word(value), 1}),
            word(value));
  EXPECT_STREQ(value, "3");

  char text[32];
  std::strcpy(text, "  a b  ");
  call("VQL_All_Trim", {word(text)});
  EXPECT_STREQ(text, "ab");
  std::strcpy(text, "  a b  ");
  call("VQL_LTrim", {word(text)});
  EXPECT_STREQ(text, "a b  ");
  call("VQL_RTrim", {word(text)});
  EXPECT_STREQ(text, "a b");
  std::strcpy(text, "  a b  ");
  call("VQL_Trim", {word(text)});
  EXPECT_STREQ(text, "a b");
  EXPECT_EQ(call("Count_item_in_string", {word(" x y z ")}), 3u);

  char out[260];
  call("Extract_Filename_only", {word("C:\\d\\run.log"), word(out)});
  EXPECT_STREQ(out, "run.log");
  call("ZT_Get_FileExtension", {word("C:\\d\\run.log"), word(out)});
  EXPECT_STREQ(out, ".log");
  std::strcpy(out, "C:\\d\\run.log");
  call("ZT_change_extension", {word(out), word(".bak")});
  EXPECT_STREQ(out, "C:\\d\\run.bak");
  std::int32_t size = -1;
  EXPECT_EQ(call("ZT_GetFileSize", {word(file.path().c_str()), word(&size)}), 0u);
  EXPECT_EQ(size, 16);

  std::int32_t h = -1, m = -1, s = -1;
  std::vector<std::uint32_t> hms_words;
  push_double(hms_words, 12.345);
  hms_words.insert(hms_words.end(), {word(&h), word(&m), word(&s)});
  call("Extract_HMS_from_Htime", hms_words);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(m, 20);
  EXPECT_EQ(s, 42);

  const double elements[] = {2.5, -4.0, 9.0};
  double maximum = 0.0, minimum = 0.0;
  call("Find_Max_Min_value", {word(elements), 5, 3, word(&maximum), word(&minimum)});
  EXPECT_EQ(maximum, 9.0);
  EXPECT_EQ(minimum, -4.0);

  {
    const message_box_closer closer("frame test");
    call("VQL_ValuePopup", {word("frame test"), word("float in one slot"), word(3.3f)});
    call("VQL_StrValuePopup", {word("frame test"), word("label"), word("value")});
  }

  EXPECT_EQ(called_.size(), documented_bytes().size());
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
