/*
 * Turns a list of candidate file names into a table of bound function pointers. load_library hands
 * each name in turn to the system's loader, then looks up the exports in the first library that
 * opens. A failed open goes through why_not_loaded, which prefers a cause found in the file itself
 * to the loader's own words. The default list is built from the directory of the running
 * executable, so a tool and library installed together find each other.
 */
#include "library_loader.h"

#include "file_access.h"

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
// Order matters: the versioned name is tried first, and element 0 is also the bare name given to
// the dynamic linker's search.
const char *const kLibraryFiles[] = {"libbrisalun_dll.so.1", "libbrisalun_dll.so"};
constexpr char kSeparator = '/';
#endif

#if defined(_WIN32)
const char *const kSystem = "win";
#else
const char *const kSystem = "linux";
#endif

// Why a library file that could not be loaded could not: the system's
// reason where it cannot even be read, and for a library of the other
// width which build of brisalun loads it.
std::string why_not_loaded(const std::string &file, const std::string &loader_says) {
  // A bare name such as libbrisalun_dll.so.1 is searched for by the loader, so there is no known
  // file to examine; bits then stays 0 and the loader's text is returned.
  const bool is_path = file.find_first_of("/\\") != std::string::npos;
  if (is_path) {
    const std::string unreadable = brisalun_check::unreadable_reason(file);
    if (!unreadable.empty()) return "cannot load " + file + ": " + unreadable;
  }
  const int bits = is_path ? brisalun_check::image_bits(file) : 0;
  const int own = static_cast<int>(sizeof(void *) * 8);
  if (bits != 0 && bits != own) {
#if defined(_WIN32)
    // For a 32-bit DLL the system and width join as "win" + "32", giving a name with "-win32-"
    // before the flavour.
    const std::string zip = std::string("brisalun_dll-") + BRISALUN_VERSION + "-" + kSystem +
                            std::to_string(bits) + "-" + BRISALUN_FLAVOUR + ".zip";
    return "cannot load " + file + ": it is a " + std::to_string(bits) + "-bit DLL, and this brisalun.exe is " +
           std::to_string(own) + "-bit; check it with the brisalun.exe of " + zip +
           " (the -msvcrt, -ucrt or -engine ZIP, as the DLL's host runs)";
#else
    return "cannot load " + file + ": it is a " + std::to_string(bits) + "-bit library, and this brisalun is " +
           std::to_string(own) + "-bit; check it with a " + std::to_string(bits) + "-bit build of brisalun (" +
           kSystem + ")";
#endif
  }
  return loader_says;
}

void *open_library(const std::string &file, std::string &error) {
#if defined(_WIN32)
  // No dialog of the system's for a DLL that cannot be loaded.
  const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(file.c_str());
  // Read at once, because later system calls, SetErrorMode among them, may replace the thread's
  // last error.
  const DWORD code = GetLastError();
  SetErrorMode(mode);
  if (module == nullptr) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                               reason.back() == '.'))
      reason.pop_back();
    error = why_not_loaded(file, "cannot load " + file + ": " + (reason.empty() ? "system error" : reason) +
                                     " (error " + std::to_string(code) + ")");
  }
  return reinterpret_cast<void *>(module);
#else
  // RTLD_NOW makes unresolved functions fail here, where they can be reported, instead of at a
  // first call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded
  // later.
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = dlerror();
    error = why_not_loaded(file, reason != nullptr ? reason : "cannot load " + file);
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
  // readlink cuts a long path without notice and adds no terminator, so a full buffer counts as
  // cut and leaves the path empty. The sign is tested before the cast because failure returns -1.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer)
    path.assign(buffer, static_cast<std::size_t>(length));
#endif
  const auto slash = path.find_last_of(kSeparator);
  // Keeps the separator: /opt/bin/brisalun gives /opt/bin/, so callers can append a file name
  // directly.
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
  candidates.emplace_back(kLibraryFiles[0]);  // the dynamic linker's own search
#endif
  return candidates;
}

bool load_library(const std::vector<std::string> &candidates, loaded_library &out,
                  std::string &error) {
  // Stands only for an empty list; each failed open overwrites it, so the last candidate's reason
  // is what the caller sees. Read it only after a false return.
  error = "no library file to try";
  for (const auto &file : candidates) {
    void *library = open_library(file, error);
    if (library == nullptr) continue;
    library_exports bound;
    const char *missing = nullptr;
// Every name is looked up, but only the first one absent is kept for the message.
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
    // Written only once all exports are bound, so a failed load leaves the caller's structure as
    // it was.
    out.file = file;
    out.exports = bound;
    return true;  // stays loaded for the life of the process
  }
  return false;
}

}  // namespace brisalun_host
