// Every export at once on eight threads, each thread on its own streams,
// strings, buffers and variables, checking every result.  Working state is
// local to each call, so nothing may interfere.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brisalun_dll.h"
#include "fake_engine.h"
#include "test_files.h"

namespace {

constexpr int kThreads = 8;
constexpr int kIterations = 2000;

// Runs every export once with inputs that depend on the thread, and
// returns the number of wrong results.
int one_round(int thread, int iteration, std::FILE *stream, const std::string &own_file,
              std::int64_t file_size, const std::string &title) {
  int wrong = 0;
  auto check = [&wrong](bool ok) { wrong += ok ? 0 : 1; };
  const std::string tag = std::to_string(thread);
  char value[256];

  // Keyed lookups and the pattern seek on this thread's own stream.
  test_files::seek(stream, 3);
  check(std::strcmp(GetStringItem(stream, ("T" + tag + "=").c_str(), value), ("v" + tag).c_str()) == 0);
  check(test_files::position(stream) == 3);
  check(std::strcmp(GetStringItem_mode(stream, "REP=", value, 0), "one") == 0);
  check(std::strcmp(GetStringItem_mode(stream, "REP=", value, 1), "two") == 0);
  check(Move_File_Pointer_next_string(stream, ("[S" + tag + "]").c_str(), 0) == 1);
  GetStringItem_mode(stream, "REP=", value, 1);
  check(std::strcmp(value, ("after" + tag).c_str()) == 0);
  check(Move_File_Pointer_next_string(stream, "[absent]", 1) == 0);

  // Strings.
  std::string text = "  " + tag + " x " + std::to_string(iteration) + "  ";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  VQL_Trim(buffer.data());
  check(std::string(buffer.data()) == tag + " x " + std::to_string(iteration));
  VQL_All_Trim(buffer.data());
  check(std::string(buffer.data()) == tag + "x" + std::to_string(iteration));
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  VQL_LTrim(buffer.data());
  VQL_RTrim(buffer.data());
  check(Count_item_in_string(buffer.data()) == 3);

  // Paths and the file size.
  const std::string path = "C:\\t" + tag + "\\run" + std::to_string(iteration) + ".log";
  char out[260];
  Extract_Filename_only(path.c_str(), out);
  check(std::string(out) == "run" + std::to_string(iteration) + ".log");
  ZT_Get_FileExtension(path.c_str(), out);
  check(std::string(out) == ".log");
  std::strcpy(out, path.c_str());
  ZT_change_extension(out, (".e" + tag).c_str());
  check(std::string(out) == path.substr(0, path.size() - 4) + ".e" + tag);
  std::int32_t size = -1;
  check(ZT_GetFileSize(own_file.c_str(), &size) == 0 && size == file_size);

  // Numbers.
  std::int32_t h = 0, m = 0, s = 0;
  Extract_HMS_from_Htime(thread + 0.25 + iteration % 7, &h, &m, &s);
  check(h == thread + iteration % 7 && m == 15 && s == 0);
  const std::int32_t elements[] = {thread, -iteration, thread * 1000 + 7};
  double maximum = 0.0, minimum = 0.0;
  Find_Max_Min_value(elements, 2, 3, &maximum, &minimum);
  check(maximum == thread * 1000 + 7 && minimum == -iteration);

  // Popups, recorded by the fake engine under this thread's title.
  VQL_ValuePopup(title.c_str(), "n", static_cast<float>(iteration));
  VQL_StrValuePopup(title.c_str(), "tag", tag.c_str());
  return wrong;
}

TEST(Concurrency, EveryExportOnEightThreadsAtOnce) {
  fake_engine::reset();
  std::vector<std::unique_ptr<test_files::temp_file>> files;
  for (int t = 0; t < kThreads; ++t) {
    const std::string tag = std::to_string(t);
    files.push_back(std::make_unique<test_files::temp_file>(
        "X=0\nT" + tag + "=v" + tag + "\nREP=one\nREP=two\n[S" + tag + "]\nREP=after" + tag + "\n"));
  }
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto stream = files[static_cast<std::size_t>(t)]->open();
      const std::string &path = files[static_cast<std::size_t>(t)]->path();
      std::int32_t size = 0;
      ZT_GetFileSize(path.c_str(), &size);
      const std::string title = "thread " + std::to_string(t);
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      for (int i = 0; i < kIterations; ++i)
        wrong += one_round(t, i, stream.get(), path, size, title);
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);

  // Every popup arrived whole, under the title of the thread that made it.
  std::vector<int> per_thread(kThreads, 0);
  for (const auto &call : fake_engine::calls()) {
    ASSERT_EQ(call.kind, fake_engine::call_kind::popup);
    const int t = std::stoi(call.title.substr(7));
    ++per_thread[static_cast<std::size_t>(t)];
    const bool numeric = call.message.rfind("n\n", 0) == 0;
    EXPECT_TRUE(numeric || call.message == "tag\n" + std::to_string(t)) << call.message;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[static_cast<std::size_t>(t)], 2 * kIterations);
}

}  // namespace
