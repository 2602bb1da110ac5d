// The popups are modal message boxes on Windows.  While one may be up, a
// message_box_closer presses OK on every message box that carries its title,
// so that a test never waits for a person.  (A headless Wine shows none, and
// the call returns at once.)  Elsewhere the popups never wait.
#ifndef BRISALUN_TESTS_MESSAGE_BOX_CLOSER_H
#define BRISALUN_TESTS_MESSAGE_BOX_CLOSER_H

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <thread>

class message_box_closer {
 public:
  explicit message_box_closer(const char *title)
      : thread_([this, title] {
          while (!done_.load()) {
            if (HWND box = FindWindowA("#32770", title)) PostMessageA(box, WM_COMMAND, IDOK, 0);
            Sleep(20);
          }
        }) {}
  ~message_box_closer() {
    done_ = true;
    thread_.join();
  }
  message_box_closer(const message_box_closer &) = delete;
  message_box_closer &operator=(const message_box_closer &) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};
#else
class message_box_closer {
 public:
  explicit message_box_closer(const char *) {}
};
#endif

#endif
