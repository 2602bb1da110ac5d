// The engine flavour as the engine's hosts load it: the real loader, the
// library attaching to the run-time engine (the stand-in engine, cvirte.dll
// beside this program) and detaching from it, the load refused when the
// engine cannot attach or cannot be found, and the popups handed to the
// engine's MessagePopup.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "brisalun_dll.h"
#include "engine_standin/standin_engine.h"
#include "loaded_library.h"
#include "test_files.h"

namespace {

std::string program_directory() {
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string directory(path, length);
  return directory.substr(0, directory.find_last_of('\\') + 1);
}

// The stand-in engine, loaded by this program for its test controls.
class standin {
 public:
  standin() : library_("cvirte.dll") {
    set_attach_result = function<standin_set_attach_result_function>("standin_set_attach_result");
    call_count_ = function<standin_call_count_function>("standin_call_count");
    get_call_ = function<standin_get_call_function>("standin_get_call");
    forget = function<standin_forget_function>("standin_forget");
  }
  bool ready() const { return set_attach_result && call_count_ && get_call_ && forget; }

  std::vector<standin_call> calls() const {
    std::vector<standin_call> all(static_cast<std::size_t>(call_count_()));
    for (std::size_t i = 0; i < all.size(); ++i) get_call_(static_cast<int>(i), &all[i]);
    return all;
  }

  standin_set_attach_result_function set_attach_result = nullptr;
  standin_forget_function forget = nullptr;

 private:
  template <typename Function>
  Function function(const char *name) const {
    return reinterpret_cast<Function>(library_.symbol(name));
  }
  loaded_library library_;
  standin_call_count_function call_count_ = nullptr;
  standin_get_call_function get_call_ = nullptr;
};

unsigned short x87_control() {
  unsigned short control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  return control;
}
void set_x87_control(unsigned short control) { __asm__ __volatile__("fldcw %0" : : "m"(control)); }
constexpr unsigned short kPrecisionBits = 0x0300;
constexpr unsigned short kExtendedPrecision = 0x0300;
constexpr unsigned short kDoublePrecision = 0x0200;

// A folder of the temporary directory holding a copy of the DLL and no
// engine.  Wine keeps a DLL whose load failed open until the process ends,
// so the copy outlives the test there: the folders that earlier runs left
// are cleared first, and a name still in use (Wine's process ids repeat
// from run to run) is passed over.
class engineless_folder {
 public:
  engineless_folder() {
    const std::string temp = test_files::temp_directory() + "\\";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((temp + kStem + "-*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string earlier = temp + found.cFileName;
        DeleteFileA((earlier + "\\brisalun_dll.dll").c_str());
        RemoveDirectoryA(earlier.c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string candidate = test_files::unique_path(kStem);
      if (CreateDirectoryA(candidate.c_str(), nullptr)) path_ = candidate;
      else if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
  }
  ~engineless_folder() {
    if (path_.empty()) return;
    DeleteFileA(library().c_str());
    RemoveDirectoryA(path_.c_str());
  }
  bool made() const { return !path_.empty(); }
  std::string library() const { return path_ + "\\brisalun_dll.dll"; }

 private:
  static constexpr const char *kStem = "no-engine";
  std::string path_;
};

// First, while no engine is loaded in this process: a copy of the DLL in a
// folder without cvirte.dll, searched only there and in the system folder.
TEST(EngineMissing, TheLoaderRefusesTheLibrary) {
  ASSERT_EQ(GetModuleHandleA("cvirte.dll"), nullptr) << "an engine is loaded already";
  const engineless_folder folder;
  ASSERT_TRUE(folder.made()) << "cannot make a folder in " << test_files::temp_directory()
                             << ", error " << GetLastError();
  const std::string copy = folder.library();
  ASSERT_TRUE(CopyFileA((program_directory() + BRISALUN_DLL_FILE).c_str(), copy.c_str(), FALSE));

  HMODULE library = LoadLibraryExA(copy.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  const DWORD error = GetLastError();
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  if (library != nullptr) FreeLibrary(library);
}

// The stand-in engine loaded, attaching, with nothing recorded yet.
class EngineLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.ready());
    engine.set_attach_result(1);
    engine.forget();
  }
  void TearDown() override { engine.set_attach_result(1); }
  standin engine;
};

TEST_F(EngineLoad, OneAttachWithTheModuleHandleThenOneDetach) {
  const unsigned short before = x87_control();
  set_x87_control(static_cast<unsigned short>((before & ~kPrecisionBits) | kExtendedPrecision));
  HMODULE module = nullptr;
  {
    loaded_library library(BRISALUN_DLL_FILE);
    const unsigned short attached = x87_control();
    set_x87_control(before);
    ASSERT_TRUE(library.loaded());
    module = static_cast<HMODULE>(library.handle());
    // The attach ran on this thread: the engine left the x87 unit at double
    // precision and everything else as it was.
    EXPECT_EQ(attached & kPrecisionBits, kDoublePrecision);
    EXPECT_EQ(attached & ~kPrecisionBits, before & ~kPrecisionBits);

    // Thread attach and detach reach DllMain and call nothing.
    std::thread([] {}).join();
    const auto calls = engine.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, standin_attach);
    EXPECT_EQ(calls[0].instance, reinterpret_cast<void *>(module));
    EXPECT_EQ(calls[0].argv, nullptr);
    EXPECT_EQ(calls[0].reserved, nullptr);
  }
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].kind, standin_detach);
  EXPECT_EQ(calls[1].was_attached, 1);
}

TEST_F(EngineLoad, AFailedAttachRefusesTheLoadAndTheDetachStillComes) {
  engine.set_attach_result(0);
  {
    loaded_library library(BRISALUN_DLL_FILE);
    EXPECT_FALSE(library.loaded());
  }
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, standin_attach);
  EXPECT_EQ(calls[1].kind, standin_detach);
  EXPECT_EQ(calls[1].was_attached, 0);
}

TEST_F(EngineLoad, PopupsReachTheEnginesMessagePopupWithTheComposedMessage) {
  loaded_library library(BRISALUN_DLL_FILE);
  ASSERT_TRUE(library.loaded());
  const auto value_popup = bind<decltype(VQL_ValuePopup)>(library, "VQL_ValuePopup");
  const auto text_popup = bind<decltype(VQL_StrValuePopup)>(library, "VQL_StrValuePopup");
  ASSERT_TRUE(value_popup && text_popup);
  engine.forget();
  value_popup("Reading", "Voltage", 3.3f);
  text_popup("Station", "Serial", "NRW-0042");
  value_popup("", "", 1.5e7f);
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 3u);
  const struct {
    const char *title;
    const char *message;
  } expected[] = {{"Reading", "Voltage\n3.3"}, {"Station", "Serial\nNRW-0042"}, {"", "\n1.5e+07"}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].kind, standin_popup);
    EXPECT_STREQ(calls[i].title, expected[i].title);
    EXPECT_STREQ(calls[i].message, expected[i].message);
  }
}

}  // namespace
