// A recording stand-in for the run-time engine layer: it answers attach
// with a programmable result and records every call with its arguments.
#ifndef BRISALUN_TESTS_FAKE_ENGINE_H
#define BRISALUN_TESTS_FAKE_ENGINE_H

#include <string>
#include <vector>

namespace fake_engine {

enum class call_kind { attach, detach, popup };

struct call {
  call_kind kind;
  void *instance = nullptr;   // attach
  char **argv = nullptr;      // attach
  void *reserved = nullptr;   // attach
  std::string title;          // popup
  std::string message;        // popup
};

// Forgets every recorded call and sets what the next attach returns.
void reset(int attach_result = 1);

const std::vector<call> &calls();

// Whether the engine holds an attach: set by a successful attach, cleared
// by a detach.  A detach without an attach leaves it as it is.
bool attached();

}  // namespace fake_engine

#endif
