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

// The library's file copied beside itself under another name: the same
// image loaded a second time, which the loader must place at another base
// (on Windows relocating it with its relocation table).  Removed again.
class library_copy {
 public:
  library_copy() {
#if defined(_WIN32)
    // Beside the test program, where the loader finds the DLL (and, in
    // the engine flavour, the run-time engine it imports).
    char module[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string folder(module, length);
    folder.erase(folder.find_last_of("\\/") + 1);
    source_ = folder + BRISALUN_DLL_FILE;
    path_ = folder + "brisalun_dll_copy_" + std::to_string(GetCurrentProcessId()) + ".dll";
#else
    source_ = BRISALUN_DLL_FILE;
    path_ = test_files::unique_path("brisalun_dll_copy") + ".so";
#endif
    image_ = test_files::read_text(source_);
    const test_files::c_file out(std::fopen(path_.c_str(), "wb"));
    if (out && !image_.empty()) std::fwrite(image_.data(), 1, image_.size(), out.get());
  }
  ~library_copy() { std::remove(path_.c_str()); }
  library_copy(const library_copy &) = delete;
  library_copy &operator=(const library_copy &) = delete;
  const std::string &path() const { return path_; }
  // The library file's bytes.
  const std::string &image() const { return image_; }

 private:
  std::string source_;
  std::string path_;
  std::string image_;
};

// Where the image was loaded, and where its file asks to be loaded.
std::uintptr_t load_base(const loaded_library &library) {
#if defined(_WIN32)
  return reinterpret_cast<std::uintptr_t>(library.handle());
#else
  Dl_info info{};
  if (dladdr(library.symbol("GetStringItem"), &info) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
#endif
}

// The base of the loaded image that holds `address`.
std::uintptr_t owner_base(const void *address) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module))
    return 0;
  return reinterpret_cast<std::uintptr_t>(module);
#else
  Dl_info info{};
  if (dladdr(address, &info) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
#endif
}

TEST(DynamicLoad, TwoCopiesInOneProcessEachWorkAtTheirOwnBase) {
  const library_copy copy;
  loaded_library first(BRISALUN_DLL_FILE);
  ASSERT_TRUE(first.loaded());
  loaded_library second(copy.path().c_str());
  ASSERT_TRUE(second.loaded()) << copy.path();
  ASSERT_NE(load_base(first), load_base(second));
#if defined(_WIN32)
  // The image's preferred base, from its optional header: at most one copy
  // can sit there, so at least one was relocated.
  const std::string &image = copy.image();
  ASSERT_GT(image.size(), 0x200u);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.data());
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(image.data() + dos->e_lfanew);
  const std::uintptr_t preferred = static_cast<std::uintptr_t>(nt->OptionalHeader.ImageBase);
  EXPECT_TRUE(load_base(first) != preferred || load_base(second) != preferred)
      << "both copies at the preferred base " << std::hex << preferred;
#endif

  const test_files::temp_file file("NAME=first\nKEY=  a b  \n");
  for (const loaded_library *library : {&first, &second}) {
    SCOPED_TRACE(library == &first ? "first copy" : "second copy");
    const auto get = bind<decltype(GetStringItem)>(*library, "GetStringItem");
    const auto trim = bind<decltype(VQL_Trim)>(*library, "VQL_Trim");
    ASSERT_TRUE(get && trim);
    // Each copy's exports are its own code.
    EXPECT_EQ(owner_base(reinterpret_cast<const void *>(get)), load_base(*library));
    EXPECT_EQ(owner_base(reinterpret_cast<const void *>(trim)), load_base(*library));

    auto stream = file.open();
    ASSERT_TRUE(stream);
    char value[256];
    EXPECT_STREQ(get(stream.get(), "KEY=", value), "  a b  ");
    trim(value);
    EXPECT_STREQ(value, "a b");
  }
  second.unload();
  first.unload();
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
