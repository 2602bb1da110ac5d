// The shipped library as a host sees it: loaded at run time by file name,
// every export bound by its plain name, and the load cycle delivered by the
// real loader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "brisalun_dll.h"
#include "loaded_library.h"
#include "test_files.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

// The contract: the sixteen plain names.
std::vector<std::string> export_names() {
  std::vector<std::string> names;
  for (const auto &entry : test_files::export_list(BRISALUN_EXPORTS_FILE)) names.push_back(entry.first);
  return names;
}

TEST(DynamicLoad, EveryExportIsFoundByItsPlainName) {
  loaded_library library(BRISALUN_DLL_FILE);
  ASSERT_TRUE(library.loaded());
  const auto names = export_names();
  ASSERT_EQ(names.size(), 16u);
  for (const auto &name : names) EXPECT_NE(library.symbol(name.c_str()), nullptr) << name;
}

TEST(DynamicLoad, DecoratedNamesAndInternalsAreNotExported) {
  loaded_library library(BRISALUN_DLL_FILE);
  ASSERT_TRUE(library.loaded());
  for (const char *name :
       {"_GetStringItem@12", "GetStringItem@12", "_Extract_HMS_from_Htime@20",
        "Extract_HMS_from_Htime@20", "DllMain", "DllEntryPoint", "_DllMain@12",
        "InitCVIRTEEx", "CloseCVIRTE", "MessagePopup"})
    EXPECT_EQ(library.symbol(name), nullptr) << name;
}

TEST(DynamicLoad, ExportsBoundByNameWork) {
  loaded_library library(BRISALUN_DLL_FILE);
  ASSERT_TRUE(library.loaded());
  const auto get = bind<decltype(GetStringItem)>(library, "GetStringItem");
  const auto seek = bind<decltype(Move_File_Pointer_next_string)>(
      library, "Move_File_Pointer_next_string");
  const auto count = bind<decltype(Count_item_in_string)>(library, "Count_item_in_string");
  const auto hms = bind<decltype(Extract_HMS_from_Htime)>(library, "Extract_HMS_from_Htime");
  const auto max_min = bind<decltype(Find_Max_Min_value)>(library, "Find_Max_Min_value");
  ASSERT_TRUE(get && seek && count && hms && max_min);

  const test_files::temp_file file("A=1\n[B]\nA=2\n");
  auto stream = file.open();
  char value[256];
  EXPECT_STREQ(get(stream.get(), "A=", value), "1");
  EXPECT_EQ(seek(stream.get(), "[B]\n", 0), 1);
  EXPECT_EQ(test_files::position(stream.get()), 8);
  EXPECT_EQ(count(" a b c "), 3);
  std::int32_t h = 0, m = 0, s = 0;
  hms(12.345, &h, &m, &s);
  EXPECT_EQ(h * 10000 + m * 100 + s, 122042);
  const float values[] = {2.5f, -1.0f};
  double maximum = -100.0, minimum = 100.0;
  max_min(values, 4, 2, &maximum, &minimum);
  EXPECT_EQ(maximum, 2.5);
  EXPECT_EQ(minimum, -1.0);
}

// The probe library is the library's code on an engine layer that logs
// each attach and detach.
TEST(DynamicLoad, LoaderDeliversOneAttachAndOneDetachToDllMain) {
  const std::string log_path = test_files::unique_path("engine-log");
#if defined(_WIN32)
  _putenv_s("BRISALUN_ENGINE_LOG", log_path.c_str());
#else
  setenv("BRISALUN_ENGINE_LOG", log_path.c_str(), 1);
#endif
  std::uintptr_t module_base = 0;
  {
    loaded_library probe(BRISALUN_PROBE_FILE);
    ASSERT_TRUE(probe.loaded());
#if defined(_WIN32)
    module_base = reinterpret_cast<std::uintptr_t>(probe.handle());
#else
    Dl_info info{};
    ASSERT_NE(dladdr(probe.symbol("GetStringItem"), &info), 0);
    module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
#endif
  }
  char expected[64];
  std::snprintf(expected, sizeof expected, "attach %llx 0 0\ndetach\n",
                static_cast<unsigned long long>(module_base));
  EXPECT_EQ(test_files::read_text(log_path), expected);
  std::remove(log_path.c_str());
}

}  // namespace
