// No export allocates: the C library's allocator is interposed in this
// program and counts every allocation made while an export runs.  The
// shipped library is loaded by name, and every stream's own buffer exists
// before counting starts.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "brisalun_dll.h"
#include "test_files.h"

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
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
void free(void *p) { __libc_free(p); }
}

namespace {

template <typename Function>
Function *bind(void *library, const char *name) {
  return reinterpret_cast<Function *>(dlsym(library, name));
}

TEST(Allocation, NoExportAllocates) {
  void *library = dlopen(BRISALUN_DLL_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();

  const test_files::temp_file file("A=1\nB=two\n[M]\nB=three\n" + std::string(5000, 'x') + "\n");
  auto stream = file.open();
  std::fgetc(stream.get());  // the stream's own buffer exists from here on
  std::rewind(stream.get());
  std::fputs("", stderr);

  char value[256], out[260], text[64], path[64];
  std::int32_t size = 0, h = 0, m = 0, s = 0;
  const double doubles[] = {1.5, -2.0, 7.25};
  double maximum = 0.0, minimum = 0.0;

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
    allocations = 0;
    counting = true;
    for (int i = 0; i < 10; ++i) call.second();
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << call.first;
  }
  EXPECT_STREQ(value, "two");
  EXPECT_EQ(h * 10000 + m * 100 + s, 122042);
  dlclose(library);
}

// The counter itself works: an allocation made while counting is seen.
TEST(Allocation, TheCounterSeesAllocations) {
  allocations = 0;
  counting = true;
  void *p = std::malloc(16);
  std::string grown(1000, 'x');
  counting = false;
  std::free(p);
  EXPECT_GE(allocations.load(), 2);
}

}  // namespace
