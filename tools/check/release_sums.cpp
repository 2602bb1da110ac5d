/*
 * Turns a release's list of hashes into entries and finds the one that speaks for an installed
 * file. parse_sums reads line by line, brings hashes to lower case and paths to components joined
 * by '/', and notes the numbers of lines it cannot read. match_sums cuts the file's path and the
 * listed paths with the same components() and counts equal components from the end. Hashes are
 * compared just among the entries with the longest match, so a list may hold one file name in
 * several folders.
 */
#include "release_sums.h"

#include <cctype>

namespace brisalun_check {

namespace {

bool hex_digits(const std::string &text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// sha256sum writes a name that holds a backslash or a line feed with a
// backslash before the line and those characters escaped.
std::string unescaped(const std::string &path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' && i + 1 < path.size()) {
      // The index moves past the escaped character as well, so two backslashes and an n give a
      // backslash and an n, not a line feed. A lone backslash at the end is kept.
      const char next = path[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += path[i];
    }
  }
  return out;
}

// Empty parts and "." are dropped: "./bin//a.dll" gives "bin" and "a.dll". A ".." stays a
// component like any other.
std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> out;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".") out.push_back(part);
  return out;
}

std::string normalised(const std::string &path, bool escaped) {
  std::string text = escaped ? unescaped(path) : path;
  // Lists written on Windows separate components with backslashes.
  if (!escaped)
    for (char &c : text) c = c == '\\' ? '/' : c;
  std::string out;
  // A path such as "./" has no components and comes out empty, which parse_sums files as
  // unreadable.
  for (const std::string &part : components(text)) out += (out.empty() ? "" : "/") + part;
  return out;
}

bool same_component(const std::string &a, const std::string &b) {
#if defined(_WIN32)
  return lower(a) == lower(b);
#else
  return a == b;
#endif
}

}  // namespace

sums_list parse_sums(const std::string &text) {
  sums_list list;
  std::size_t at = 0;
  // With the byte order mark left in, the first line would fit neither hash form.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  // The number goes up in the loop's step, so skipped lines count too and the numbers agree with
  // the text.
  for (int number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Trimming comes before the test for an empty line, so that a line holding just a carriage
    // return passes as empty.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    bool escaped = false;
    if (line[0] == '\\') {
      escaped = true;
      line.erase(0, 1);
    }
    sums_entry entry;
    entry.line = number;
    if (line.compare(0, 8, "SHA256 (") == 0) {
      // sha256sum --tag, and BSD's sha256: "SHA256 (PATH) = HASH".
      const std::size_t close = line.rfind(") = ");
      if (close == std::string::npos || !hex_digits(line.substr(close + 4))) {
        list.unreadable_lines.push_back(number);
        continue;
      }
      entry.hash = lower(line.substr(close + 4));
      entry.path = normalised(line.substr(8, close - 8), escaped);
    } else if (line.size() > 66 && hex_digits(line.substr(0, 64)) && line[64] == ' ' &&
               (line[65] == ' ' || line[65] == '*')) {
      // Digits fill indexes 0 to 63, the two separators 64 and 65, and the path starts at 66; the
      // size test above ensures that it has a character.
      entry.hash = lower(line.substr(0, 64));
      entry.path = normalised(line.substr(66), escaped);
    } else {
      list.unreadable_lines.push_back(number);
      continue;
    }
    if (entry.path.empty()) {
      list.unreadable_lines.push_back(number);
      continue;
    }
    list.entries.push_back(entry);
  }
  return list;
}

sums_match match_sums(const sums_list &list, const std::string &file, const std::string &hash) {
  sums_match out;
  const std::vector<std::string> parts = components(file);
  if (parts.empty()) return out;
  std::vector<const sums_entry *> best;
  for (const sums_entry &entry : list.entries) {
    const std::vector<std::string> listed = components(entry.path);
    // Counts from the file name backwards and stops at the first difference: for /opt/x/bin/a.dll,
    // the entry bin/a.dll scores 2 and lib/a.dll scores 1.
    int matched = 0;
    while (matched < static_cast<int>(listed.size()) && matched < static_cast<int>(parts.size()) &&
           same_component(listed[listed.size() - 1 - static_cast<std::size_t>(matched)],
                          parts[parts.size() - 1 - static_cast<std::size_t>(matched)]))
      ++matched;
    if (matched == 0) continue;
    if (matched > out.components) {
      out.components = matched;
      best.clear();
    }
    if (matched == out.components) {
      best.push_back(&entry);
      // Belongs to the first of the best entries, the one that becomes out.entry; later ties leave
      // it alone.
      if (best.size() == 1) out.whole_path = matched == static_cast<int>(listed.size());
    }
  }
  if (best.empty()) return out;
  out.entry = *best.front();
  for (const sums_entry *other : best) {
    // Repeated lines with the same hash are no rivals. With a rival the outcome is ambiguous, even
    // if one of the hashes is the file's own.
    if (other->hash != out.entry.hash) out.rivals.push_back(*other);
  }
  if (!out.rivals.empty()) {
    out.outcome = sums_match::verdict::ambiguous;
    return out;
  }
  out.outcome = lower(hash) == out.entry.hash ? sums_match::verdict::verified
                                              : sums_match::verdict::differs;
  return out;
}

}  // namespace brisalun_check
