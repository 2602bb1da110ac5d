// The shipped library loaded at run time by file name, as hosts load it,
// with its exports looked up by name.
#ifndef BRISALUN_TESTS_LOADED_LIBRARY_H
#define BRISALUN_TESTS_LOADED_LIBRARY_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// Owns the handle of one library loaded at run time: the constructor loads it, symbol() looks up
// exports in it, and unload() or the destructor releases it. A failed load leaves the handle null,
// so loaded() has to be checked before any lookup.
class loaded_library {
 public:
  explicit loaded_library(const char *file) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(file);
#else
    handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~loaded_library() { unload(); }
  loaded_library(const loaded_library &) = delete;
  loaded_library &operator=(const loaded_library &) = delete;

  bool loaded() const { return handle_ != nullptr; }
  void *handle() const { return handle_; }
  void *symbol(const char *name) const {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
  }
  void unload() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    // Cleared so that a second unload(), or the destructor after it, does not release the library
    // twice.
    handle_ = nullptr;
  }

 private:
  void *handle_ = nullptr;
};

template <typename Function>
Function *bind(const loaded_library &library, const char *name) {
  return reinterpret_cast<Function *>(library.symbol(name));
}

#endif
