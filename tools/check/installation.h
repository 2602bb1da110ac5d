// What a site's check reports of the installation: the library file that
// was actually loaded, its hash and the release's list of hashes, its
// version, width and flavour, the C runtime (or run-time engine) it reads
// streams through as loaded in this process, and the operating system.
#ifndef BRISALUN_CHECK_INSTALLATION_H
#define BRISALUN_CHECK_INSTALLATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "library_loader.h"
#include "release_sums.h"
#include "signature.h"

namespace brisalun_check {

struct library_file {
  std::string path;  // full path of the loaded file, links resolved
  std::int64_t size = -1;
  std::string sha256;        // "" when it could not be computed:
  std::string sha256_error;  // why
  signature_info signature;  // Windows: its Authenticode signature
  std::string version;        // the version resource's file version, or the ELF soname
  std::string package;        // Debian: the package and version that installed it
  int bits = 0;               // 32 or 64
  std::string flavour;        // the runtime whose streams it reads: msvcrt, ucrt, engine, glibc
  std::string flavour_source;  // how that was found
};

// The file behind a loaded library's exports.
library_file describe_library(const brisalun_host::library_exports &exports);
// This program's own file: path, size and SHA-256.
library_file describe_self();

// What a release's list of hashes says of a file's hash.
struct release_hash {
  enum class verdict {
    verified,        // the list's line for the file lists its hash
    differs,         // it lists another
    not_listed,      // no line names a file of its name
    ambiguous,       // two lines name it with different hashes
    no_list,         // none named, none found beside the file
    unreadable_list, // the list cannot be read, or holds no hash line
    no_hash,         // the file's own hash could not be computed
  };
  verdict outcome = verdict::no_list;
  std::string list;       // the list's path
  sums_entry entry;       // the best line: the file's path in the release
  bool whole_path = false;  // its whole path matches the file's last components
  std::vector<sums_entry> rivals;
  std::string searched;   // where lists were looked for
  std::string reason;     // unreadable_list, no_hash: why
};
// Against the list `sums` (--sums), or where none is named, the first of
// `candidates` that exists.
release_hash check_release_hash(const library_file &file, const std::string &sums,
                                const std::vector<std::string> &candidates);
// Where a release puts its list of hashes: beside the folder of the
// library or of brisalun (the ZIP, the .tar.gz), in the Debian package's
// documentation folder.
std::vector<std::string> library_list_candidates(const library_file &library);
std::vector<std::string> self_list_candidates(const library_file &self);
const char *verdict_name(release_hash::verdict v);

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
