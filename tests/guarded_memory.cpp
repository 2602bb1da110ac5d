/*
 * Maps whole pages with one extra page made inaccessible, then places the requested bytes flush
 * against it. The constructor keeps the mapping's base and full length apart from the block's own
 * address, because the destructor must release the mapping, not the block.
 */
#include "guarded_memory.h"

#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
std::size_t page_size() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}
}  // namespace

const char *side_name(guard_side side) {
  return side == guard_side::after ? "guard page after" : "guard page before";
}

guarded_block::guarded_block(std::size_t size, char fill, guard_side side) : size_(size) {
  const std::size_t page = page_size();
  // Rounds up to whole pages, since protection applies per page. With 4096-byte pages, size 5000
  // gives usable 8192 and a mapping of 12288; size 0 gives usable 0, so the guard page is the
  // whole mapping.
  const std::size_t usable = (size + page - 1) / page * page;
  mapping_size_ = usable + page;
  // [usable][guard] with the block at the usable part's end, or
  // [guard][usable] with the block at its start.
  const std::size_t guard_at = side == guard_side::after ? usable : 0;
#if defined(_WIN32)
  mapping_ = VirtualAlloc(nullptr, mapping_size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old = 0;
  if (mapping_ == nullptr ||
      !VirtualProtect(static_cast<char *>(mapping_) + guard_at, page, PAGE_NOACCESS, &old))
    throw std::runtime_error("cannot map a guarded block");
#else
  mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED || mprotect(static_cast<char *>(mapping_) + guard_at, page, PROT_NONE) != 0)
    throw std::runtime_error("cannot map a guarded block");
#endif
  // For size 5000 and a guard after, the block starts at 8192 - 5000 = 3192 and ends exactly at
  // the guard.
  data_ = static_cast<char *>(mapping_) + (side == guard_side::after ? usable - size : page);
  std::memset(data_, fill, size);
}

guarded_block::~guarded_block() {
#if defined(_WIN32)
  // MEM_RELEASE requires a size of 0 and the base address that VirtualAlloc returned.
  VirtualFree(mapping_, 0, MEM_RELEASE);
#else
  munmap(mapping_, mapping_size_);
#endif
}

guarded_string::guarded_string(const std::string &text, guard_side side)
    : guarded_block(text.size() + 1, '\x5A', side) {
  std::memcpy(data(), text.c_str(), text.size() + 1);
}
