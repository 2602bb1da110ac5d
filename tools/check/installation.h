// What a site's check reports of the installation: the library file that
// was actually loaded, its hash and the release's list of hashes, its
// version, width and flavour, the C runtime (or run-time engine) it reads
// streams through as loaded in this process, and the operating system.
#ifndef BRISALUN_CHECK_INSTALLATION_H
#define BRISALUN_CHECK_INSTALLATION_H

#include <cstdint>
#include <string>

#include "library_loader.h"

namespace brisalun_check {

struct library_file {
  std::string path;  // full path of the loaded file, links resolved
  std::int64_t size = -1;
  std::string sha256;
  std::string version;        // the version resource's file version, or the ELF soname
  std::string package;        // Debian: the package and version that installed it
  int bits = 0;               // 32 or 64
  std::string flavour;        // the runtime whose streams it reads: msvcrt, ucrt, engine, glibc
  std::string flavour_source;  // how that was found
};

// The file behind a loaded library's exports.
library_file describe_library(const brisalun_host::library_exports &exports);

// The release's list of hashes found beside the library, and what it says
// of the library's hash.
struct release_hash {
  enum class verdict { verified, differs, not_listed, no_list };
  verdict outcome = verdict::no_list;
  std::string list;       // the list's path
  std::string entry;      // the library's line there: its path in the release
  std::string listed;     // the hash it lists
  std::string searched;   // where the lists were looked for
};
release_hash check_release_hash(const library_file &library);

struct runtime_module {
  std::string name;     // msvcrt, ucrt, engine, glibc
  std::string path;     // as loaded in this process
  std::string version;  // its file version (Windows) or glibc's version
};
runtime_module describe_runtime(const std::string &name, const std::string &module_path);

// "Windows 10.0.19045", "Linux 6.1.0-18-amd64 x86_64", with Wine's version
// where the program runs under Wine.
std::string operating_system();
std::string machine_name();

}  // namespace brisalun_check

#endif
