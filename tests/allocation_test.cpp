// No export allocates.  Every allocation made while an export runs is
// counted, after a warm-up call of each export:
//  - glibc systems: the C library's allocator is interposed in this program;
//  - Windows: the shipped DLL's imports of every allocation function (the C
//    runtime's and the system heap's) are redirected to counters, so the
//    C runtime code linked into the DLL is counted too.
// The shipped library is loaded by name, and every stream's own buffer
// exists before counting starts.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "brisalun_dll.h"
#include "loaded_library.h"
#include "message_box_closer.h"
#include "test_files.h"

namespace {
// Gate for the counter: note() adds to the total only while this is true, so allocations made by
// the test framework or by the test's own setup leave the result alone.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Runs inside the allocation functions themselves, so it must not allocate, or it would call
// itself without end. The variables are atomic because any thread may allocate; relaxed order is
// enough for a plain tally.
void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if defined(_WIN32)

namespace {

// Counting stand-ins, each calling the function it replaces.
void *(__cdecl *real_malloc)(std::size_t);
void *(__cdecl *real_calloc)(std::size_t, std::size_t);
void *(__cdecl *real_realloc)(void *, std::size_t);
void *(__cdecl *real_aligned_malloc)(std::size_t, std::size_t);
char *(__cdecl *real_strdup)(const char *);
LPVOID(WINAPI *real_heap_alloc)(HANDLE, DWORD, SIZE_T);
LPVOID(WINAPI *real_heap_realloc)(HANDLE, DWORD, LPVOID, SIZE_T);
HLOCAL(WINAPI *real_local_alloc)(UINT, SIZE_T);
HGLOBAL(WINAPI *real_global_alloc)(UINT, SIZE_T);
LPVOID(WINAPI *real_virtual_alloc)(LPVOID, SIZE_T, DWORD, DWORD);

// Each counter must keep the signature and calling convention of the import it replaces, because
// the DLL calls it through its own slot. The real_ pointer it forwards to is null until
// redirect_imports() has filled it.
void *__cdecl counted_malloc(std::size_t n) { note(); return real_malloc(n); }
void *__cdecl counted_calloc(std::size_t c, std::size_t n) { note(); return real_calloc(c, n); }
void *__cdecl counted_realloc(void *p, std::size_t n) { note(); return real_realloc(p, n); }
void *__cdecl counted_aligned_malloc(std::size_t n, std::size_t a) { note(); return real_aligned_malloc(n, a); }
char *__cdecl counted_strdup(const char *s) { note(); return real_strdup(s); }
LPVOID WINAPI counted_heap_alloc(HANDLE h, DWORD f, SIZE_T n) { note(); return real_heap_alloc(h, f, n); }
LPVOID WINAPI counted_heap_realloc(HANDLE h, DWORD f, LPVOID p, SIZE_T n) { note(); return real_heap_realloc(h, f, p, n); }
HLOCAL WINAPI counted_local_alloc(UINT f, SIZE_T n) { note(); return real_local_alloc(f, n); }
HGLOBAL WINAPI counted_global_alloc(UINT f, SIZE_T n) { note(); return real_global_alloc(f, n); }
LPVOID WINAPI counted_virtual_alloc(LPVOID p, SIZE_T n, DWORD t, DWORD f) { note(); return real_virtual_alloc(p, n, t, f); }

struct redirect {
  const char *name;
  void *counter;
  // Address of the real_ variable, which redirect_imports() writes through; the common void **
  // type lets one table hold functions of different signatures.
  void **real;
};
// Names with the same signature, such as malloc and _malloc_base, share one counter and one real_
// variable, so if a module imports both, the address saved last serves both.
const redirect kRedirects[] = {
    {"malloc", reinterpret_cast<void *>(&counted_malloc), reinterpret_cast<void **>(&real_malloc)},
    {"_malloc_base", reinterpret_cast<void *>(&counted_malloc), reinterpret_cast<void **>(&real_malloc)},
    {"calloc", reinterpret_cast<void *>(&counted_calloc), reinterpret_cast<void **>(&real_calloc)},
    {"_calloc_base", reinterpret_cast<void *>(&counted_calloc), reinterpret_cast<void **>(&real_calloc)},
    {"realloc", reinterpret_cast<void *>(&counted_realloc), reinterpret_cast<void **>(&real_realloc)},
    {"_realloc_base", reinterpret_cast<void *>(&counted_realloc), reinterpret_cast<void **>(&real_realloc)},
    {"_aligned_malloc", reinterpret_cast<void *>(&counted_aligned_malloc), reinterpret_cast<void **>(&real_aligned_malloc)},
    {"_strdup", reinterpret_cast<void *>(&counted_strdup), reinterpret_cast<void **>(&real_strdup)},
    {"strdup", reinterpret_cast<void *>(&counted_strdup), reinterpret_cast<void **>(&real_strdup)},
    {"HeapAlloc", reinterpret_cast<void *>(&counted_heap_alloc), reinterpret_cast<void **>(&real_heap_alloc)},
    {"HeapReAlloc", reinterpret_cast<void *>(&counted_heap_realloc), reinterpret_cast<void **>(&real_heap_realloc)},
    {"LocalAlloc", reinterpret_cast<void *>(&counted_local_alloc), reinterpret_cast<void **>(&real_local_alloc)},
    {"GlobalAlloc", reinterpret_cast<void *>(&counted_global_alloc), reinterpret_cast<void **>(&real_global_alloc)},
    {"VirtualAlloc", reinterpret_cast<void *>(&counted_virtual_alloc), reinterpret_cast<void **>(&real_virtual_alloc)},
};

// Whether an imported name looks like an allocation function, so that a
// new one the redirects above do not know fails the test instead of
// slipping past it.
bool allocates(const char *name) {
  std::string lower(name);
  // The cast keeps tolower() defined for bytes above 0x7F, which are negative where char is
  // signed.
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Lower case covers both spellings: HeapAlloc becomes heapalloc and matches as malloc does,
  // while HeapFree matches neither word.
  return lower.find("alloc") != std::string::npos || lower.find("strdup") != std::string::npos;
}

struct redirected_slot {
  std::string name;
  // Address of the import table entry itself, so a test can call through it.
  void **slot;
};

// Rewrites the import slots of `module`; returns the slots redirected, adds
// every allocation-like import it does not know to `unknown` and counts the
// named imports it saw in `seen`.
std::vector<redirected_slot> redirect_imports(HMODULE module, std::string &unknown, int &seen) {
  std::vector<redirected_slot> done;
  // A module handle is the address at which the image is mapped, and the header fields used below
  // are offsets from it.
  auto *base = reinterpret_cast<unsigned char *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The descriptor array carries no count; an entry whose Name is zero ends it.
  for (auto *dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
       dll->Name != 0; ++dll) {
    // Two parallel arrays describe each imported DLL: this one still holds the names, while the
    // loader has filled the other with function addresses. They must advance together to keep a
    // name paired with its slot.
    const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + dll->OriginalFirstThunk);
    auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare, so it is passed over and not counted in
      // `seen`.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char *name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData)->Name;
      ++seen;
      const redirect *match = nullptr;
      for (const redirect &r : kRedirects)
        if (std::strcmp(name, r.name) == 0) match = &r;
      if (match == nullptr) {
        if (allocates(name)) unknown += std::string(unknown.empty() ? "" : ", ") + name;
        continue;
      }
      DWORD protection = 0;
      // The page holding the slot may be read-only once the module is loaded, so it is made
      // writable for the store and its earlier protection kept.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      *match->real = reinterpret_cast<void *>(slots->u1.Function);
      // The old address must be saved before this store, because from here on the DLL's calls
      // reach the counter, which forwards through the saved pointer. Walking the same loaded
      // module twice would save the counter as its own target and make it recurse.
      slots->u1.Function = reinterpret_cast<decltype(slots->u1.Function)>(match->counter);
      // VirtualProtect() needs somewhere to write the previous protection, so the variable that
      // supplies the old value also receives it.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      done.push_back({name, reinterpret_cast<void **>(&slots->u1.Function)});
    }
  }
  return done;
}

}  // namespace

#else

extern "C" {
// glibc's own entry points reach the allocator without passing through the definitions below;
// calling malloc by name there would recurse.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

extern "C" {
// A definition in the main program takes precedence over the C library's when shared libraries are
// bound, so calls from the loaded library land here as well.
void *malloc(std::size_t size) {
  note();
  return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
  note();
  return __libc_calloc(count, size);
}
void *realloc(void *old, std::size_t size) {
  note();
  return __libc_realloc(old, size);
}
void *memalign(std::size_t alignment, std::size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
  note();
  *out = __libc_memalign(alignment, size);
  return *out == nullptr ? 12 /* ENOMEM */ : 0;
}
// Not counted, but defined with the rest so that blocks go back to the same allocator that
// supplied them.
void free(void *p) { __libc_free(p); }
}

#endif

namespace {

// Prepares everything that allocates, runs each export once uncounted, then runs each again with
// the counter open. One table of calls serves both passes, so what is warmed up is exactly what is
// measured.
TEST(Allocation, NoExportAllocates) {
  const loaded_library library(BRISALUN_DLL_FILE);
  ASSERT_TRUE(library.loaded()) << BRISALUN_DLL_FILE;
#if defined(_WIN32)
  std::string unknown;
  int seen = 0;
  (void)redirect_imports(static_cast<HMODULE>(library.handle()), unknown, seen);
  EXPECT_EQ(unknown, "") << "allocation functions the DLL imports without a counter";
  // A DLL that imports no allocation function at all cannot allocate; the
  // walk must still have seen its imports.
  ASSERT_GT(seen, 0) << "no import found in the DLL";
#endif

  // B= occurs before and after [M], so a lookup from the start gives "two" and not "three"; the
  // 5000-character line is far longer than the 255 characters a lookup piece holds.
  const test_files::temp_file file("A=1\nB=two\n[M]\nB=three\n" + std::string(5000, 'x') + "\n");
  const message_box_closer closer("allocation test");
  auto stream = file.open();
  test_files::read_char(stream.get());  // the stream's own buffer exists from here on
  test_files::seek(stream.get(), 0);
  std::fputs("", stderr);

  char value[256], out[260], text[64], path[64];
  std::int32_t size = 0, h = 0, m = 0, s = 0;
  const double doubles[] = {1.5, -2.0, 7.25};
  double maximum = 0.0, minimum = 0.0;

  // The table and its std::function objects are built before counting starts, so their allocations
  // do not show. The lambdas use the locals by reference and copy in a fresh string before each
  // in-place edit, since the previous run has already changed it.
  const std::vector<std::pair<const char *, std::function<void()>>> calls = {
      {"GetStringItem", [&] { bind<decltype(GetStringItem)>(library, "GetStringItem")(stream.get(), "B=", value); }},
      {"GetStringItem_mode", [&] { bind<decltype(GetStringItem_mode)>(library, "GetStringItem_mode")(stream.get(), "B=", value, 0); }},
      {"Move_File_Pointer_next_string", [&] { bind<decltype(Move_File_Pointer_next_string)>(library, "Move_File_Pointer_next_string")(stream.get(), "[M]", 0); }},
      {"Move_File_Pointer_next_string (not found)", [&] { bind<decltype(Move_File_Pointer_next_string)>(library, "Move_File_Pointer_next_string")(stream.get(), "aab", 1); }},
      {"VQL_All_Trim", [&] { std::strcpy(text, "  a b  "); bind<decltype(VQL_All_Trim)>(library, "VQL_All_Trim")(text); }},
      {"VQL_LTrim", [&] { std::strcpy(text, "  a b  "); bind<decltype(VQL_LTrim)>(library, "VQL_LTrim")(text); }},
      {"VQL_RTrim", [&] { std::strcpy(text, "  a b  "); bind<decltype(VQL_RTrim)>(library, "VQL_RTrim")(text); }},
      {"VQL_Trim", [&] { std::strcpy(text, "  a b  "); bind<decltype(VQL_Trim)>(library, "VQL_Trim")(text); }},
      {"Count_item_in_string", [&] { bind<decltype(Count_item_in_string)>(library, "Count_item_in_string")(" a b "); }},
      {"Extract_Filename_only", [&] { bind<decltype(Extract_Filename_only)>(library, "Extract_Filename_only")("C:\\d\\f.txt", out); }},
      {"ZT_Get_FileExtension", [&] { bind<decltype(ZT_Get_FileExtension)>(library, "ZT_Get_FileExtension")("C:\\d\\f.txt", out); }},
      {"ZT_change_extension", [&] { std::strcpy(path, "C:\\d\\f.txt"); bind<decltype(ZT_change_extension)>(library, "ZT_change_extension")(path, ".bak"); }},
      {"ZT_GetFileSize", [&] { bind<decltype(ZT_GetFileSize)>(library, "ZT_GetFileSize")(file.path().c_str(), &size); }},
      {"ZT_GetFileSize (missing)", [&] { bind<decltype(ZT_GetFileSize)>(library, "ZT_GetFileSize")("/nonexistent/x", &size); }},
      {"Extract_HMS_from_Htime", [&] { bind<decltype(Extract_HMS_from_Htime)>(library, "Extract_HMS_from_Htime")(12.345, &h, &m, &s); }},
      {"Find_Max_Min_value", [&] { bind<decltype(Find_Max_Min_value)>(library, "Find_Max_Min_value")(doubles, 5, 3, &maximum, &minimum); }},
      {"VQL_ValuePopup", [&] { bind<decltype(VQL_ValuePopup)>(library, "VQL_ValuePopup")("allocation test", "value", 3.3f); }},
      {"VQL_StrValuePopup", [&] { bind<decltype(VQL_StrValuePopup)>(library, "VQL_StrValuePopup")("allocation test", "label", "value"); }},
  };
  // Warm-up: lazy binding and anything else the first call of a function
  // does once for the process.
  for (const auto &call : calls) call.second();

  for (const auto &call : calls) {
    // Reset for each entry, so that a failure names the export responsible.
    allocations = 0;
    counting = true;
    for (int i = 0; i < 10; ++i) call.second();
    // Closed before EXPECT_EQ, whose own allocations must not count.
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << call.first;
  }
  // Zero allocations would mean little if the calls did nothing, so two of their results are
  // checked as well.
  EXPECT_STREQ(value, "two");
  // 12.345 hours is 12 h; 0.345 * 60 = 20.7 gives 20 min and 0.7 * 60 gives 42 s, packed here as
  // 122042.
  EXPECT_EQ(h * 10000 + m * 100 + s, 122042);
}

#if defined(_WIN32)
// The counters work: a call through the DLL's own import slot of malloc or
// calloc, as the DLL's code makes it, is seen.
TEST(Allocation, TheCounterSeesAllocations) {
  const loaded_library library(BRISALUN_DLL_FILE);
  ASSERT_TRUE(library.loaded());
  std::string unknown;
  int seen = 0;
  void **malloc_slot = nullptr;
  void **calloc_slot = nullptr;
  for (const auto &r : redirect_imports(static_cast<HMODULE>(library.handle()), unknown, seen)) {
    // Either name will do, since both slots now hold the same counter; the last one found is kept.
    if (r.name == "malloc" || r.name == "_malloc_base") malloc_slot = r.slot;
    if (r.name == "calloc" || r.name == "_calloc_base") calloc_slot = r.slot;
  }
  if (malloc_slot == nullptr && calloc_slot == nullptr)
    GTEST_SKIP() << "the DLL imports neither malloc nor calloc: nothing to count";
  allocations = 0;
  counting = true;
  void *p = malloc_slot != nullptr
                ? reinterpret_cast<void *(__cdecl *)(std::size_t)>(*malloc_slot)(16)
                : reinterpret_cast<void *(__cdecl *)(std::size_t, std::size_t)>(*calloc_slot)(1, 16);
  counting = false;
  std::free(p);
  // Exactly one, because only the DLL's import slots are redirected and the test program's own
  // allocations go uncounted.
  EXPECT_EQ(allocations.load(), 1);
}
#else
// The counter itself works: an allocation made while counting is seen.
TEST(Allocation, TheCounterSeesAllocations) {
  allocations = 0;
  counting = true;
  void *p = std::malloc(16);
  // At 1000 characters the text does not fit inside the string object, so its storage comes from
  // operator new and reaches the interposed malloc.
  std::string grown(1000, 'x');
  counting = false;
  std::free(p);
  // At least two, the malloc block and the string's storage; here the whole program is counted, so
  // there may be more.
  EXPECT_GE(allocations.load(), 2);
}
#endif

}  // namespace
