/*
 * Forwards path and file helpers to brisalun_check and parses export lists from text already read
 * whole, so empty text gives an empty list.
 */
#include "test_files.h"

#include <cstdlib>
#include <stdexcept>

#include "scratch_files.h"

namespace test_files {

std::string temp_directory() { return brisalun_check::temp_directory(); }

std::string unique_path(std::string_view stem) {
  return brisalun_check::unique_temp_path(std::string(stem));
}

std::string read_text(const std::string &path) {
  std::string text;
  brisalun_check::read_whole_file(path, text);
  return text;
}

std::vector<std::pair<std::string, int>> export_list(const std::string &path) {
  std::vector<std::pair<std::string, int>> exports;
  const std::string text = read_text(path);
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without a newline runs to the end of the text.
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t blank = line.find(' ');
    // Lines without a space are skipped; "Name 12" gives {"Name", 12}, and atoi ignores a carriage
    // return after the digits.
    if (blank != std::string::npos)
      exports.emplace_back(line.substr(0, blank), std::atoi(line.c_str() + blank + 1));
    at = end + 1;
  }
  return exports;
}

}  // namespace test_files
