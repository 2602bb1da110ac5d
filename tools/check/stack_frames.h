// 32-bit x86: every export called through a stack frame built by hand, as
// a host that declares the functions itself calls them.  Each call must
// remove exactly its contract's argument bytes, and give the right result,
// which shows that every argument was taken from the slot where the host
// put it.
#ifndef BRISALUN_CHECK_STACK_FRAMES_H
#define BRISALUN_CHECK_STACK_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "library_loader.h"
#include "stream_runtime.h"

#if defined(__i386__) || defined(_M_IX86)
#define BRISALUN_CHECK_STACK_FRAMES 1

// Pushes words[count-1] .. words[0] (so words[0] ends up at the lowest
// address, as the first argument), calls `function`, and reports how far
// the stack pointer moved back up while the callee returned.  The stack
// pointer is restored from the frame afterwards, so a wrong callee cannot
// corrupt the caller.  Returns EAX.  The assembler name is given
// literally, so that it is the same on ELF and PE (where C names gain a
// leading underscore).
extern "C" std::uint32_t brisalun_call_with_frame(void *function, const std::uint32_t *words,
                                                  std::uint32_t count, std::int32_t *bytes_removed)
    __asm__("brisalun_call_with_frame");
#endif

namespace brisalun_check {

// The contract's argument bytes of each export, in the table's order.
struct export_bytes {
  const char *name;
  int bytes;
};
const std::vector<export_bytes> &contract_bytes();

struct frame_result {
  std::string function;
  int expected_bytes = 0;
  int removed_bytes = -1;
  bool result_right = false;
  std::string detail;  // what came back, where it was wrong
};

// Every export through a hand-built frame, popups only with `popups`
// (on Windows each waits until it is closed).  Empty where there are no
// such frames (anything but 32-bit x86).
std::vector<frame_result> check_stack_frames(const brisalun_host::library_exports &exports,
                                             const stream_runtime &runtime, bool popups);

}  // namespace brisalun_check

#endif
