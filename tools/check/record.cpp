/*
 * Turns a filled record into three outputs: an indented JSON document, a plain text for printing,
 * and a sheet to sign as text or HTML. Small helpers each build one part, as a json tree or as a
 * string, and the functions outside the unnamed namespace join them. The printed text and the
 * sheet share the same header, entries and differences helpers, so a change in one of those shows
 * in both. No state is kept between calls: each function reads its arguments and returns a new
 * value.
 */
#include "record.h"

#include <cstdio>
#include <utility>

namespace brisalun_check {

namespace {

// ---- JSON ------------------------------------------------------------------------

// A JSON value, written as text: objects keep their members in order.
class json {
 public:
  // The text is quoted and escaped here, once, so scalar_ already holds finished JSON and text()
  // can copy it out unchanged.
  static json string(const std::string &text) { return json(kind::text, quoted(text)); }
  static json number(long long n) { return json(kind::plain, std::to_string(n)); }
  // Three decimals are kept: 1.23456 is written as 1.235.
  static json real(double d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", d);
    return json(kind::plain, text);
  }
  static json boolean(bool b) { return json(kind::plain, b ? "true" : "false"); }
  static json null() { return json(kind::plain, "null"); }
  static json object() { return json(kind::object, ""); }
  static json array() { return json(kind::array, ""); }
  // A fact's value: a number where it is one.
  static json value(const std::string &text) {
    // A leading minus is skipped only when something follows it: "-5" starts its digits at index
    // 1, while "-" alone stays at index 0, fails the digit test and is written as a string.
    std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
    // At most 18 digits count as a number, which keeps the value inside a signed 64-bit integer; a
    // longer run of digits is quoted instead. Empty text fails the first test and becomes an empty
    // string.
    bool digits = i < text.size() && text.size() - i <= 18;
    for (; digits && i < text.size(); ++i) digits = text[i] >= '0' && text[i] <= '9';
    return digits ? json(kind::plain, text) : string(text);
  }

  // Appends without looking for an equal key, so callers must set each key once. Returning the
  // object itself lets calls be chained, even on the temporary that object() gives: the end of
  // such a chain is copied into its destination before the temporary dies with the full
  // expression.
  json &set(const std::string &key, json value) {
    members_.emplace_back(key, std::move(value));
    return *this;
  }
  json &push(json value) {
    // Array elements share members_ with object members; their key is left empty, and text() does
    // not print it.
    members_.emplace_back("", std::move(value));
    return *this;
  }
  // Recurses with two more spaces of indent at each level. The first line gets no indent, since it
  // continues the line the parent has begun; only the members and the closing bracket are indented
  // here.
  std::string text(const std::string &indent = "") const {
    if (kind_ == kind::text || kind_ == kind::plain) return scalar_;
    const bool is_object = kind_ == kind::object;
    if (members_.empty()) return is_object ? "{}" : "[]";
    std::string out = is_object ? "{" : "[";
    const std::string inner = indent + "  ";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      // The separator goes before each member and not after it, because JSON allows no comma
      // behind the last one.
      out += (i == 0 ? "\n" : ",\n") + inner;
      if (is_object) out += quoted(members_[i].first) + ": ";
      out += members_[i].second.text(inner);
    }
    return out + "\n" + indent + (is_object ? "}" : "]");
  }

  static std::string quoted(const std::string &text) {
    std::string out = "\"";
    // Read as unsigned char: where char is signed, a byte such as 0xC3 would reach %04x
    // sign-extended and print as ffffffc3 instead of 00c3.
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        (out += '\\') += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20 || c >= 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

 private:
  // text and plain are written out alike, since the quotes of a text are already in scalar_;
  // object and array use members_ instead.
  enum class kind { text, plain, object, array };
  json(kind k, std::string scalar) : kind_(k), scalar_(std::move(scalar)) {}
  kind kind_;
  std::string scalar_;
  // The class is still incomplete here, which std::vector accepts. Each value owns its children
  // directly, so copying a json copies the whole tree below it; finished subtrees are moved in
  // where they have a name.
  std::vector<std::pair<std::string, json>> members_;
};

// The order of the facts is kept and each value picks its own type: 23 is written as a number,
// while a fact that carries its own quotes becomes a string with those quotes escaped.
json facts_json(const facts &f) {
  json out = json::object();
  for (const auto &[name, value] : f) out.set(name, json::value(value));
  return out;
}

// The checked, verdict and list keys are present in any case, with null for an empty list name.
// The others appear only when the lookup filled them in, and an entry without a path leaves out
// its four keys together.
json hash_json(const library_record &l) {
  json out = json::object();
  out.set("checked", json::boolean(l.hash_checked));
  out.set("verdict", json::string(verdict_name(l.hash.outcome)));
  out.set("list", l.hash.list.empty() ? json::null() : json::string(l.hash.list));
  if (!l.hash.entry.path.empty()) {
    out.set("entry", json::string(l.hash.entry.path));
    out.set("line", json::number(l.hash.entry.line));
    out.set("listed_sha256", json::string(l.hash.entry.hash));
    out.set("whole_path_matches", json::boolean(l.hash.whole_path));
  }
  if (!l.hash.rivals.empty()) {
    json rivals = json::array();
    // The rival lines use the same key names as the main entry, so a reader can handle both alike.
    for (const sums_entry &e : l.hash.rivals)
      rivals.push(json::object().set("entry", json::string(e.path)).set("line", json::number(e.line))
                      .set("listed_sha256", json::string(e.hash)));
    out.set("other_lines", std::move(rivals));
  }
  if (!l.hash.reason.empty()) out.set("reason", json::string(l.hash.reason));
  // The places searched are given only when there is no list to name.
  if (l.hash.list.empty() && !l.hash.searched.empty()) out.set("looked_for", json::string(l.hash.searched));
  return out;
}

json signature_json(const signature_info &s) {
  json out = json::object();
  out.set("state", json::string(state_name(s.status)));
  // Returning early leaves out signer, verdict and code, so an unchecked signature cannot be read
  // as one that was checked and gave empty results.
  if (s.status == signature_info::state::not_checked) {
    out.set("reason", json::string(s.note));
    return out;
  }
  out.set("signer", s.signer.empty() ? json::null() : json::string(s.signer));
  out.set("verdict", json::string(s.verdict));
  out.set("code", json::number(s.code));
  return out;
}

json library_json(const library_record &l, bool with_package) {
  json out = json::object();
  if (!l.loaded_as.empty()) out.set("loaded_as", json::string(l.loaded_as));
  out.set("path", json::string(l.file.path));
  out.set("size", json::number(l.file.size));
  // The key stays even without a hash, as null, and sha256_error then tells why if a reason was
  // recorded.
  out.set("sha256", l.file.sha256.empty() ? json::null() : json::string(l.file.sha256));
  if (!l.file.sha256_error.empty()) out.set("sha256_error", json::string(l.file.sha256_error));
  out.set("version", json::string(l.file.version));
  out.set("bits", json::number(l.file.bits));
  if (!l.file.flavour.empty()) {
    out.set("flavour", json::string(l.file.flavour));
    out.set("flavour_from", json::string(l.file.flavour_source));
  }
  if (with_package && !l.file.package.empty()) out.set("debian_package", json::string(l.file.package));
  out.set("release_hash", hash_json(l));
  out.set("signature", signature_json(l.file.signature));
  return out;
}

json difference_json(const difference &d) {
  json out = json::object();
  out.set("label", json::string(label_text(d.kind)));
  out.set("source", json::string(d.source));
  out.set("export", json::string(d.function));
  out.set("what", json::string(d.what));
  out.set("inputs", json::string(d.inputs));
  out.set("this_library", facts_json(d.this_library));
  out.set("other_library", facts_json(d.other_library));
  // No expected facts gives null; facts_json would write an empty object, which reads as an
  // expectation with nothing in it.
  out.set("expected", d.expected.empty() ? json::null() : facts_json(d.expected));
  if (d.docs.anchor.empty()) {
    out.set("docs", json::null());
  } else {
    out.set("docs", json::object()
                        .set("section", json::string(d.docs.title))
                        .set("anchor", json::string("docs/behaviours.md#" + d.docs.anchor)));
  }
  out.set("count", json::number(d.count));
  if (!d.replay.empty()) out.set("replay", json::string(d.replay));
  if (!d.steps.empty()) {
    json steps = json::array();
    for (const std::string &s : d.steps) steps.push(json::string(s));
    out.set("steps", std::move(steps));
  }
  if (!d.note.empty()) out.set("note", json::string(d.note));
  return out;
}

// Bits 8 and 9 of the x87 control word select the precision, and the mask keeps the index within
// the four names. For 0x027F the shift gives 2, so the text is "0x027F, precision 53-bit
// (double)"; 0x037F gives 3, extended.
std::string x87_text(unsigned word) {
  static const char *const precision[] = {"24-bit (single)", "reserved", "53-bit (double)",
                                          "64-bit (extended)"};
  char text[96];
  std::snprintf(text, sizeof text, "0x%04X, precision %s", word, precision[(word >> 8) & 3]);
  return text;
}

// ---- Text -----------------------------------------------------------------------------

std::string indented(const std::string &text, const std::string &indent) {
  // The indent goes at the start and after each newline, so text that ends in a newline would
  // leave a stray indent behind it. Callers therefore pass text without a final newline and add
  // their own.
  std::string out = indent;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

std::string hash_text(const library_record &l) {
  const release_hash &h = l.hash;
  switch (h.outcome) {
    case release_hash::verdict::verified:
      return "verified: " + h.list + " line " + std::to_string(h.entry.line) + " (" + h.entry.path + ")" +
             (h.whole_path ? "" : ", matched by its last path components only: installed elsewhere than the release put it");
    case release_hash::verdict::differs:
      return "DIFFERS: " + h.list + " line " + std::to_string(h.entry.line) + " (" + h.entry.path +
             ") lists " + h.entry.hash;
    case release_hash::verdict::not_listed:
      return "NOT LISTED in " + h.list;
    case release_hash::verdict::ambiguous: {
      std::string lines = std::to_string(h.entry.line);
      for (const sums_entry &e : h.rivals) lines += ", " + std::to_string(e.line) + " (" + e.path + ")";
      return "LISTED TWICE with different hashes in " + h.list + ": lines " + lines;
    }
    case release_hash::verdict::unreadable_list:
      return "the list " + h.list + " cannot be read: " + h.reason;
    case release_hash::verdict::no_hash:
      return "its SHA-256 cannot be computed: " + h.reason;
    case release_hash::verdict::no_list:
      // Leaves the switch for the last return, which also covers an outcome outside the named
      // cases.
      break;
  }
  return "not verified: no list of the release's hashes (looked for " + h.searched + ")";
}

// Titles must be ten characters wide, padded with spaces, to line up with the ten spaces that open
// the following lines. The extra text goes right after the bit width, so it has to bring its own
// leading comma.
std::string library_text(const char *title, const library_record &l, const std::string &extra) {
  std::string out = std::string(title) + l.file.path + "\n";
  out += "          " + std::to_string(l.file.size) + " bytes, SHA-256 " +
         (l.file.sha256.empty() ? "(none: " + l.file.sha256_error + ")" : l.file.sha256) + "\n";
  out += "          version " + (l.file.version.empty() ? std::string("unknown") : l.file.version) + ", " +
         std::to_string(l.file.bits) + "-bit" + extra +
         (l.file.package.empty() ? "" : ", package " + l.file.package) + "\n";
  if (l.hash_checked) out += "          release hash " + hash_text(l) + "\n";
  if (l.file.signature.status != signature_info::state::not_checked)
    out += "          Authenticode " + std::string(state_name(l.file.signature.status)) +
           (l.file.signature.signer.empty() ? "" : ", signer " + l.file.signature.signer) + ", verdict " +
           l.file.signature.verdict + "\n";
  return out;
}

std::string header_text(const record &r) {
  // The operator, the other library and the x87 word are left out when the record has none, so the
  // number of header lines varies.
  std::string out = "brisalun check " + r.tool_version + " on " + r.machine_name + ", " + r.operating_system +
                    ", " + r.checked_at + (r.operator_name.empty() ? "" : ", operator " + r.operator_name) + "\n";
  out += library_text("brisalun  ", r.tool, "");
  out += library_text("library   ", r.library, ", reads the streams of " + r.library.file.flavour);
  if (r.other)
    out += library_text("other     ", *r.other,
                        (r.other->file.flavour.empty() ? "" : ", reads the streams of " + r.other->file.flavour) +
                            ", its streams opened with " + r.other_streams);
  if (r.x87_control_word) out += "x87       control word " + x87_text(*r.x87_control_word) + "\n";
  out += "SHA-256   " + r.sha256_provider + "\n";
  return out;
}

std::string entries_text(const record &r) {
  std::string out;
  // Fixes the order of the sections whatever the order of the entries; within a section the
  // entries keep theirs. A section without entries prints no title, because the title is written
  // on its first match.
  for (const char *section : {"installation", "operation", "comparison"}) {
    bool first = true;
    for (const check_entry &e : r.entries) {
      if (e.section != section) continue;
      if (first) {
        std::string title = section;
        // Plain ASCII arithmetic, which needs a lower-case first letter: "installation" becomes
        // "Installation".
        title[0] = static_cast<char>(title[0] - 'a' + 'A');
        out += "\n";
        out += title;
        out += "\n";
        first = false;
      }
      char result[16];
      // Pads the result to 11 characters so that the names line up; the buffer cuts anything
      // longer than 15.
      std::snprintf(result, sizeof result, "%-11s", e.result.c_str());
      out += "  " + std::string(result) + " " + e.name + ": " + e.summary + "\n";
      for (const std::string &d : e.details) out += indented(d, "      ") + "\n";
    }
  }
  return out;
}

std::string differences_text(const record &r) {
  if (!r.other) return "";
  std::string out = "\nDifferences from the other library: " + std::to_string(r.differences.size());
  std::size_t departures = 0;
  // Any label other than departs_on_purpose counts as a broken contract: with 5 differences and 2
  // departures the line reads 2 departures and 3 broken contracts.
  for (const difference &d : r.differences) departures += d.kind == label::departs_on_purpose ? 1 : 0;
  out += " (" + std::to_string(departures) + " departures on purpose, " +
         std::to_string(r.differences.size() - departures) + " broken contracts)\n";
  // Numbers start at 1, and the signature block asks the signer to refer to differences by them.
  for (std::size_t i = 0; i < r.differences.size(); ++i)
    out += indented(std::to_string(i + 1) + ". " + difference_text(r.differences[i]), "  ") + "\n";
  out += indented(r.not_compared, "  ") + "\n";
  return out;
}

std::string html_escaped(const std::string &text) {
  // One pass over the input, so the ampersands of the entities written here are not escaped again:
  // "a<b" becomes "a&lt;b".
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const char *const kSignatureBlock =
    "Checked by (name):  ______________________________  Date: ______________\n"
    "Signature:          ______________________________\n"
    "Accepted by (name): ______________________________  Date: ______________\n"
    "Signature:          ______________________________\n"
    "Each difference above is accepted as labelled:  yes / no (give the numbers of those that are not)\n";

}  // namespace

std::string difference_text(const difference &d) {
  // The labels are padded to 15 characters to align the values. The optional lines at the end
  // begin with a newline instead of ending with one, so the result has no closing newline, as
  // indented() needs.
  std::string out = std::string(label_text(d.kind)) + ": " + d.function + ": " + d.what +
                    (d.count > 1 ? " (" + std::to_string(d.count) + " cases)" : "") + "\n";
  out += "found by:      " + d.source + "\n";
  out += "inputs:        " + d.inputs + "\n";
  if (!d.steps.empty()) {
    out += "steps as run:\n";
    // Steps are numbered from 0, unlike the differences themselves.
    for (std::size_t i = 0; i < d.steps.size(); ++i)
      out += "  " + std::to_string(i) + ": " + d.steps[i] + "\n";
  }
  if (!d.expected.empty()) out += "expected:      " + describe(d.expected) + "\n";
  out += "this library:  " + describe(d.this_library) + "\n";
  out += "the other one: " + describe(d.other_library);
  if (!d.docs.anchor.empty())
    out += "\nwhy:           docs/behaviours.md#" + d.docs.anchor + " (" + d.docs.title + ")";
  if (!d.note.empty()) out += "\n" + d.note;
  if (!d.replay.empty()) out += "\nreplay:        " + d.replay;
  return out;
}

std::string json_text(const record &r) {
  // Keys come out in the order they are set here. Some optional values stay as null, such as
  // operator and seed, while others, such as x87 and compared_with, are left out, so a reader must
  // handle both.
  json out = json::object();
  out.set("tool", json::object()
                      .set("name", json::string("brisalun check"))
                      .set("version", json::string(r.tool_version))
                      .set("file", library_json(r.tool, true)));
  out.set("operator", r.operator_name.empty() ? json::null() : json::string(r.operator_name));
  out.set("machine", json::object()
                         .set("name", json::string(r.machine_name))
                         .set("operating_system", json::string(r.operating_system))
                         .set("checked_at", json::string(r.checked_at)));
  out.set("x87_control_word", r.x87_control_word ? json::number(*r.x87_control_word) : json::null());
  if (r.x87_control_word) out.set("x87", json::string(x87_text(*r.x87_control_word)));
  out.set("sha256_provider", json::string(r.sha256_provider));
  out.set("library", library_json(r.library, true));
  out.set("runtime", json::object()
                         .set("name", json::string(r.runtime.name))
                         .set("path", json::string(r.runtime.path))
                         .set("version", json::string(r.runtime.version)));
  if (r.other) {
    // Passing false leaves debian_package out for the other library.
    json other = library_json(*r.other, false);
    other.set("streams_opened_with", json::string(r.other_streams));
    out.set("compared_with", std::move(other));
  }
  out.set("seed", r.seed ? json::number(*r.seed) : json::null());
  json checks = json::array();
  for (const check_entry &e : r.entries) {
    json details = json::array();
    for (const std::string &d : e.details) details.push(json::string(d));
    checks.push(json::object()
                    .set("section", json::string(e.section))
                    .set("name", json::string(e.name))
                    .set("result", json::string(e.result))
                    .set("summary", json::string(e.summary))
                    .set("details", std::move(details)));
  }
  out.set("checks", std::move(checks));
  json rows = json::array();
  for (const row_record &row : r.rows) {
    json o = json::object()
                 .set("export", json::string(row.function))
                 .set("row", json::string(row.name))
                 .set("kind", json::string(row.kind))
                 .set("result", json::string(row.result));
    // Without a second library there is no comparison result, so the key is absent from each row.
    if (r.other) o.set("compared", json::string(row.other_result));
    if (!row.reason.empty()) o.set("reason", json::string(row.reason));
    rows.push(std::move(o));
  }
  out.set("known_answers", std::move(rows));
  json files = json::array();
  // The unchanged flag is worked out here from the two hashes, not taken from the record.
  for (const file_record &f : r.files)
    files.push(json::object()
                   .set("path", json::string(f.path))
                   .set("size", json::number(f.size))
                   .set("sha256_before", json::string(f.sha256_before))
                   .set("sha256_after", json::string(f.sha256_after))
                   .set("unchanged", json::boolean(f.sha256_before == f.sha256_after))
                   .set("lines", json::number(static_cast<long long>(f.lines)))
                   .set("keys", json::number(static_cast<long long>(f.keys)))
                   .set("pieces", json::number(static_cast<long long>(f.pieces)))
                   .set("calls", json::number(static_cast<long long>(f.calls)))
                   .set("differing_calls", json::number(static_cast<long long>(f.differing))));
  out.set("files", std::move(files));
  // With a second library the array is written even when empty, which tells "no differences found"
  // apart from "nothing compared".
  if (r.other) {
    json differences = json::array();
    for (const difference &d : r.differences) differences.push(difference_json(d));
    out.set("differences", std::move(differences));
    out.set("not_compared", json::string(r.not_compared));
  }
  out.set("seconds", json::real(r.seconds));
  // Only exit status 0 counts as passed; the number itself follows for readers who need to tell
  // failures apart.
  out.set("result", json::string(r.exit_status == 0 ? kPassed : kFailed));
  out.set("exit_status", json::number(r.exit_status));
  out.set("verification", json::string(r.last_line));
  return out.text() + "\n";
}

std::string printed_text(const record &r) {
  std::string out = header_text(r) + entries_text(r) + differences_text(r);
  return out + "\n" + r.result_line + "\n" + r.last_line + "\n";
}

std::string summary_text(const record &r, bool html) {
  // The same parts in the same order as printed_text, under a title line; a new part has to be
  // added in both places.
  std::string body = "Record of brisalun check, for signing\n\n" + header_text(r) + entries_text(r) +
                     differences_text(r) + "\n" + r.result_line + "\n" + r.last_line + "\n";
  if (!html) return body + "\n" + kSignatureBlock;
  // The body is escaped as a whole, since names, paths and facts may hold markup characters, and
  // placed in a pre element to keep its line breaks and aligned columns. The signature block gets
  // its own pre so that the style can set it apart.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
         "<title>brisalun check " + html_escaped(r.checked_at) + "</title>\n"
         "<style>body{font-family:sans-serif} pre{white-space:pre-wrap} .sign{margin-top:2em}</style>\n"
         "</head>\n<body>\n<h1>Record of brisalun check</h1>\n<pre>" + html_escaped(body) +
         "</pre>\n<pre class=\"sign\">" + html_escaped(kSignatureBlock) + "</pre>\n</body>\n</html>\n";
}

}  // namespace brisalun_check
