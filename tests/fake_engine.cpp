/*
 * Stands in for the engine's three C entry points and keeps a log of what they were called with.
 * Each entry point takes the lock, appends a record and updates the attach flag where that
 * applies. All state sits in one function-local static, so it carries over from test to test until
 * reset clears it.
 */
#include "fake_engine.h"

#include <mutex>

#include "platform/engine.h"

namespace {
struct recorder {
  std::mutex lock;
  std::vector<fake_engine::call> calls;
  int attach_result = 1;
  bool attached = false;
};
recorder &state() {
  static recorder r;
  return r;
}
}  // namespace

namespace fake_engine {
void reset(int attach_result) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().calls.clear();
  state().attach_result = attach_result;
  state().attached = false;
}
// Refers to the live log, not a snapshot: a later reset empties what the caller is looking at.
const std::vector<call> &calls() { return state().calls; }
bool attached() { return state().attached; }
}  // namespace fake_engine

extern "C" int BRISALUN_CALL InitCVIRTEEx(void *instance, char **argv,
                                          void *reserved) {
  std::lock_guard<std::mutex> guard(state().lock);
  fake_engine::call c{fake_engine::call_kind::attach};
  c.instance = instance;
  c.argv = argv;
  c.reserved = reserved;
  state().calls.push_back(c);
  // Zero is the failure result: after reset(0) an attach is still recorded, but attached() stays
  // false.
  if (state().attach_result != 0) state().attached = true;
  return state().attach_result;
}

extern "C" int BRISALUN_CALL CloseCVIRTE(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().calls.push_back(fake_engine::call{fake_engine::call_kind::detach});
  state().attached = false;
  return 0;
}

extern "C" int BRISALUN_CALL MessagePopup(const char *title,
                                          const char *message) {
  std::lock_guard<std::mutex> guard(state().lock);
  fake_engine::call c{fake_engine::call_kind::popup};
  c.title = title;
  c.message = message;
  state().calls.push_back(c);
  return 1;
}
