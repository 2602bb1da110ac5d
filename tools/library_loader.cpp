/*
 * Builds an ordered list of paths, opens them one at a time through the Windows or POSIX loader,
 * and fills a table of function pointers from the first library that opens. A path that won't open
 * passes the turn to the next, but a library lacking an export ends the search. The caller's
 * result is written only once every export is bound.
 */
#include "library_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace brisalun_host {

namespace {

#if defined(_WIN32)
const char *const kLibraryFiles[] = {"brisalun_dll.dll"};
constexpr char kSeparator = '\\';
#else
const char *const kLibraryFiles[] = {"libbrisalun_dll.so.1", "libbrisalun_dll.so"};
constexpr char kSeparator = '/';
#endif

// Null means failure, with the reason in `error`; success leaves `error` untouched.
void *open_library(const std::string &file, std::string &error) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(file.c_str());
  if (module == nullptr) error = "cannot load " + file + " (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void *>(module);
#else
  // RTLD_NOW makes unresolved functions fail here rather than at their first call.
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = dlerror();
    error = reason != nullptr ? reason : "cannot load " + file;
  }
  return handle;
#endif
}

void *find_symbol(void *library, const char *name) {
#if defined(_WIN32)
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

void close_library(void *library) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

}  // namespace

std::string executable_directory() {
  std::string path;
#if defined(_WIN32)
  char buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (length > 0 && length < sizeof buffer) path.assign(buffer, length);
#else
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminator and cuts long paths silently, so a completely filled buffer counts
  // as unknown.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer)
    path.assign(buffer, static_cast<std::size_t>(length));
#endif
  const auto slash = path.find_last_of(kSeparator);
  // "/opt/bin/tool" yields "/opt/bin/"; an unknown path yields an empty string, which drops the
  // candidates built from it.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> default_library_candidates() {
  const std::string here = executable_directory();
  std::vector<std::string> candidates;
  for (const char *file : kLibraryFiles) {
    if (!here.empty()) candidates.push_back(here + file);
  }
#if !defined(_WIN32)
  for (const char *file : kLibraryFiles) {
    if (!here.empty()) candidates.push_back(here + BRISALUN_RELATIVE_LIBDIR + "/" + file);
  }
  // Without a slash in the name, dlopen searches instead of opening a fixed path.
  candidates.emplace_back(kLibraryFiles[0]);  // the dynamic linker's own search
#endif
  return candidates;
}

bool load_library(const std::vector<std::string> &candidates, loaded_library &out,
                  std::string &error) {
  // Survives only an empty list among failures, since each failed open overwrites it; `error`
  // means nothing after success.
  error = "no library file to try";
  for (const auto &file : candidates) {
    void *library = open_library(file, error);
    if (library == nullptr) continue;
    library_exports bound;
    const char *missing = nullptr;
// Binding continues past a gap, but `missing` keeps the first absent name.
#define BRISALUN_BIND(name)                                                  \
  bound.name = reinterpret_cast<decltype(bound.name)>(find_symbol(library, #name)); \
  if (bound.name == nullptr && missing == nullptr) missing = #name;
    BRISALUN_FOR_EACH_EXPORT(BRISALUN_BIND)
#undef BRISALUN_BIND
    if (missing != nullptr) {
      error = file + " has no export named " + missing;
      close_library(library);
      return false;  // a library was found, and it is the wrong one
    }
    out.file = file;
    out.exports = bound;
    return true;  // stays loaded for the life of the process
  }
  return false;
}

}  // namespace brisalun_host
