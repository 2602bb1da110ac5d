/*
 * Calls the library's exports through an assembly routine that pushes the arguments as 32-bit
 * words and measures how many bytes the callee took off the stack. check_stack_frames feeds each
 * call through one `frames` object, which looks up the expected byte count in the contract table
 * and appends a record; the outcome is then judged and written into that last record. The calls on
 * the stream share its position, so their order matters. Builds without such frames get an empty
 * list.
 */
#include "stack_frames.h"

#include <cstring>

#include "export_bytes.h"

#if defined(BRISALUN_CHECK_STACK_FRAMES)
// The padding is worked out before the pushes so that the stack is aligned after them: with 3
// words, 12 is subtracted from the stack pointer, the result is rounded down to 16 and 12 is added
// back, so the three pushes end on a multiple of 16. EBX holds the stack pointer across the call
// because callees must preserve it. A callee that pops its 3 words gives 12, one that leaves them
// to the caller gives 0. The final leal finds the saved registers from EBP, whatever the callee
// did to ESP.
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
#endif

namespace brisalun_check {

const std::vector<export_bytes> &contract_bytes() {
  static const std::vector<export_bytes> table = {BRISALUN_CHECK_EXPORT_BYTES};
  return table;
}

#if defined(BRISALUN_CHECK_STACK_FRAMES)

namespace {

// Pointers are 32 bits wide wherever this is compiled, so the cast loses nothing.
std::uint32_t word(const void *p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Copies the bit pattern; a conversion would pass the number rounded to an integer instead.
std::uint32_t word(float f) {
  std::uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

template <typename Function>
void *address(Function *f) {
  return reinterpret_cast<void *>(f);
}

// Calls one export with its arguments as words and records what it removed.
class frames {
 public:
  std::uint32_t call(const char *name, void *function, const std::vector<std::uint32_t> &words,
                     bool right_when, const std::string &detail = "") {
    frame_result r;
    r.function = name;
    // A name that is not in the table leaves expected_bytes at 0, so the spelling here must match
    // the table's.
    for (const export_bytes &e : contract_bytes())
      if (std::strcmp(e.name, name) == 0) r.expected_bytes = e.bytes;
    std::int32_t removed = -1;
    const std::uint32_t result = brisalun_call_with_frame(
        function, words.data(), static_cast<std::uint32_t>(words.size()), &removed);
    r.removed_bytes = removed;
    // Callers that can judge the outcome only afterwards pass false here and amend the record, so
    // a call that is never amended counts as wrong.
    r.result_right = right_when;
    r.detail = detail;
    results.push_back(r);
    return result;
  }
  std::vector<frame_result> results;
};

}  // namespace

std::vector<frame_result> check_stack_frames(const brisalun_host::library_exports &lib,
                                             const stream_runtime &runtime, bool popups) {
  frames f;
  // Each of the four lines is 4 bytes long, so they start at 0, 4, 8 and 12 and the file has 16
  // bytes; the positions and the size expected below rest on this.
  const scratch_file file("A=1\nB=2\n[M]\nB=3\n", "brisalun-frames");
  const runtime_stream stream(runtime, file.path(), "rb");
  char value[256] = {};
  // The result is checked after the call, so each call is made first and
  // its record amended.
  const auto amend = [&f](bool right, const std::string &detail) {
    // Changes the newest record, so it must run before the next f.call.
    f.results.back().result_right = right;
    f.results.back().detail = detail;
  };
  std::uint32_t r = f.call("GetStringItem", address(lib.GetStringItem),
                           {word(stream.get()), word("B="), word(value)}, false);
  amend(r == word(value) && std::strcmp(value, "2") == 0, std::string("value ") + value);
  r = f.call("Move_File_Pointer_next_string", address(lib.Move_File_Pointer_next_string),
             {word(stream.get()), word("[M]\n"), 0}, false);
  // Position 12 is the start of the line after "[M]", which shows that the whole marker line was
  // consumed.
  amend(r == 1 && runtime.tell(stream.get()) == 12,
        "result " + std::to_string(r) + ", position " + std::to_string(runtime.tell(stream.get())));
  r = f.call("GetStringItem_mode", address(lib.GetStringItem_mode),
             {word(stream.get()), word("B="), word(value), 1}, false);
  // The value is 3 and not 2 because the search starts where the previous call left the stream,
  // past the first "B=" line.
  amend(r == word(value) && std::strcmp(value, "3") == 0, std::string("value ") + value);

  char text[32];
  const auto trim = [&](const char *name, void *function, const char *before, const char *after) {
    // The trims work in place, so the text is copied into a writable buffer afresh for each one.
    std::strcpy(text, before);
    f.call(name, function, {word(text)}, false);
    amend(std::strcmp(text, after) == 0, std::string("\"") + text + "\"");
  };
  trim("VQL_All_Trim", address(lib.VQL_All_Trim), "  a b  ", "ab");
  trim("VQL_LTrim", address(lib.VQL_LTrim), "  a b  ", "a b  ");
  trim("VQL_RTrim", address(lib.VQL_RTrim), "  a b  ", "  a b");
  trim("VQL_Trim", address(lib.VQL_Trim), "  a b  ", "a b");
  r = f.call("Count_item_in_string", address(lib.Count_item_in_string), {word(" x y z ")}, false);
  amend(r == 3, "count " + std::to_string(r));

  char out[260];
  f.call("Extract_Filename_only", address(lib.Extract_Filename_only),
         {word("C:\\d\\run.log"), word(out)}, false);
  amend(std::strcmp(out, "run.log") == 0, std::string("\"") + out + "\"");
  f.call("ZT_Get_FileExtension", address(lib.ZT_Get_FileExtension),
         {word("C:\\d\\run.log"), word(out)}, false);
  amend(std::strcmp(out, ".log") == 0, std::string("\"") + out + "\"");
  // This export rewrites its argument, so `out` is first filled with a whole path again.
  std::strcpy(out, "C:\\d\\run.log");
  f.call("ZT_change_extension", address(lib.ZT_change_extension), {word(out), word(".bak")}, false);
  amend(std::strcmp(out, "C:\\d\\run.bak") == 0, std::string("\"") + out + "\"");
  std::int32_t size = -1;
  r = f.call("ZT_GetFileSize", address(lib.ZT_GetFileSize), {word(file.path().c_str()), word(&size)},
             false);
  amend(r == 0 && size == 16, "result " + std::to_string(r) + ", size " + std::to_string(size));

  // A double takes two slots, low half first.
  std::int32_t h = -1, m = -1, s = -1;
  // 12.345 hours are 12 h and 0.345 * 60 = 20.7 min; the 0.7 min left are 42 s.
  const double hours = 12.345;
  std::uint32_t halves[2];
  // x86 is little-endian, so halves[0] is the low half and goes into the lower slot. The call thus
  // pushes five words, 20 bytes, for four arguments.
  std::memcpy(halves, &hours, sizeof halves);
  f.call("Extract_HMS_from_Htime", address(lib.Extract_HMS_from_Htime),
         {halves[0], halves[1], word(&h), word(&m), word(&s)}, false);
  amend(h == 12 && m == 20 && s == 42,
        std::to_string(h) + " " + std::to_string(m) + " " + std::to_string(s));

  const double elements[] = {2.5, -4.0, 9.0};
  // Both start at 0, which is neither expected result, so an export that writes nothing is
  // noticed.
  double maximum = 0.0, minimum = 0.0;
  f.call("Find_Max_Min_value", address(lib.Find_Max_Min_value),
         {word(elements), 5, 3, word(&maximum), word(&minimum)}, false);
  amend(maximum == 9.0 && minimum == -4.0,
        "max " + std::to_string(maximum) + ", min " + std::to_string(minimum));

  if (popups) {
    // The float takes one slot: a caller that widened it to a double would
    // leave 4 bytes behind.
    f.call("VQL_ValuePopup", address(lib.VQL_ValuePopup),
           {word("brisalun check"), word("a float in one slot"), word(3.3f)}, true);
    // Nothing is read back from a popup, so its result is passed as right and only the byte count
    // can show a mismatch.
    f.call("VQL_StrValuePopup", address(lib.VQL_StrValuePopup),
           {word("brisalun check"), word("label"), word("value")}, true);
  }
  return f.results;
}

#else

std::vector<frame_result> check_stack_frames(const brisalun_host::library_exports &,
                                             const stream_runtime &, bool) {
  return {};
}

#endif

}  // namespace brisalun_check
