// A release's list of hashes (SHA256SUMS) as the tools that write such
// lists write them -- sha256sum's "HASH  PATH" and binary "HASH *PATH",
// its escaped names, its --tag form "SHA256 (PATH) = HASH", upper-case
// digits, CR LF line ends, "./" and backslashes in paths, a byte order
// mark first -- and which of its lines lists a file that is installed
// anywhere: the line whose path matches the most of the file's last path
// components, each component whole.
#ifndef BRISALUN_CHECK_RELEASE_SUMS_H
#define BRISALUN_CHECK_RELEASE_SUMS_H

#include <string>
#include <vector>

namespace brisalun_check {

struct sums_entry {
  std::string hash;  // 64 lower-case hexadecimal digits
  std::string path;  // components separated by '/', without "./"
  int line = 0;      // counted from 1
};

struct sums_list {
  std::vector<sums_entry> entries;
  std::vector<int> unreadable_lines;  // neither empty, a comment nor a hash line
};
sums_list parse_sums(const std::string &text);

struct sums_match {
  enum class verdict {
    verified,    // the one best line lists the file's hash
    differs,     // it lists another hash
    not_listed,  // no line names a file of that name
    ambiguous,   // two best lines list different hashes
  };
  verdict outcome = verdict::not_listed;
  sums_entry entry;          // the best line (the first of them)
  std::vector<sums_entry> rivals;  // with `ambiguous`: the other best lines
  int components = 0;        // how many of the file's last path components it matches
  bool whole_path = false;   // the line's whole path ends the file's path
};
// `file`: the file's full path (either separator); `hash`: its SHA-256.
// File names compare without regard to case on Windows.
sums_match match_sums(const sums_list &list, const std::string &file, const std::string &hash);

}  // namespace brisalun_check

#endif
