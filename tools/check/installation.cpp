/*
 * Describes the files and the system a check runs with, and judges a file's hash against a
 * release's list. A description begins with its path: the loader or the system says which file
 * holds an export or runs as this program, and version, package, size, hash and signature are then
 * read from that path, so it must be set first. check_release_hash takes such a description, finds
 * and parses a list, and turns the match into a release_hash. Failures stay in the result as an
 * empty string, a size of -1, or a verdict with its reason.
 */
#include "installation.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "file_access.h"
#include "sha256.h"
#include "stream_runtime.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <gnu/libc-version.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace brisalun_check {

namespace {

// Gives -1 when the file cannot be opened or its end cannot be reached. Windows needs the calls
// with 64-bit positions, since long has 32 bits there and could not hold the size of a file of 2
// GiB.
std::int64_t file_size(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
#if defined(_WIN32)
  const bool at_end = _fseeki64(f, 0, SEEK_END) == 0;
  const std::int64_t size = at_end ? _ftelli64(f) : -1;
#else
  const bool at_end = fseeko(f, 0, SEEK_END) == 0;
  const std::int64_t size = at_end ? static_cast<std::int64_t>(ftello(f)) : -1;
#endif
  std::fclose(f);
  return size;
}


// Hashes the file at file.path, so the path must be filled in before this is called.
void add_hash(library_file &file) {
  const file_digest digest = sha256_of_file(file.path);
  file.sha256 = digest.hex;
  file.sha256_error = digest.error;
}

// Cuts at the last slash of either kind: "/usr/lib/x.so" gives "/usr/lib", and a bare name gives
// ".". A file directly under the root gives "", to which the callers append a separator, so the
// result still begins at the root.
std::string directory_of(const std::string &path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

#if defined(_WIN32)

// The file version of a Windows image from its version resource, as
// "1.0.0.0", or "".
std::string file_version(const std::string &path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return "";
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  // `fixed` points into `info` and is no copy, so the vector must live until the numbers have been
  // read.
  if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length) ||
      fixed == nullptr)
    return "";
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// Which runtime's streams a loaded DLL reads, from the DLLs it imports:
// the engine's where it imports cvirte.dll, the Universal C Runtime's where
// it imports ucrtbase.dll or its api-ms-win-crt names, else msvcrt.dll's.
std::string flavour_of(HMODULE module, std::string &imports) {
  // A module handle is the address at which the image is mapped, so the relative addresses in its
  // headers can be added to it directly, without translating them to file offsets.
  const auto *base = reinterpret_cast<const unsigned char *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool engine = false, ucrt = false, msvcrt = false;
  if (directory.VirtualAddress != 0) {
    // The import table carries no count; a descriptor whose Name is 0 ends it.
    for (const auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         d->Name != 0; ++d) {
      std::string name = reinterpret_cast<const char *>(base + d->Name);
      // DLL names are compared without regard to case on Windows, so "MSVCRT.dll" must come out as
      // "msvcrt.dll" before the comparisons below.
      for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      imports += (imports.empty() ? "" : " ") + name;
      engine = engine || name == "cvirte.dll";
      ucrt = ucrt || name == "ucrtbase.dll" || name.rfind("api-ms-win-crt-", 0) == 0;
      msvcrt = msvcrt || name == "msvcrt.dll";
    }
  }
  // The order decides for a DLL that imports several of them: one with both cvirte.dll and
  // msvcrt.dll counts as "engine". A DLL that imports none of the three gives "unknown".
  return engine ? "engine" : ucrt ? "ucrt" : msvcrt ? "msvcrt" : "unknown";
}

#else

// The soname in the dynamic section of an ELF file's bytes, or "".
template <typename Ehdr, typename Phdr, typename Dyn>
std::string elf_soname(const std::string &bytes) {
  if (bytes.size() < sizeof(Ehdr)) return "";
  Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<Phdr> segments;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    // The step between entries is the size the file states, not sizeof(Phdr).
    const std::size_t at = header.e_phoff + i * static_cast<std::size_t>(header.e_phentsize);
    if (at + sizeof(Phdr) > bytes.size()) return "";
    Phdr segment;
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    segments.push_back(segment);
  }
  // The dynamic section names the string table by its address in memory, while `bytes` is the
  // file. With a segment at address 0x1000 and file offset 0x400, address 0x1234 becomes 0x634. 0
  // means that no loaded segment covers the address; the ELF header is at offset 0, so no string
  // table can be there.
  const auto file_offset = [&segments](std::uint64_t address) -> std::uint64_t {
    for (const Phdr &s : segments)
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
        return s.p_offset + (address - s.p_vaddr);
    return 0;
  };
  for (const Phdr &s : segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    std::uint64_t strtab = 0, soname = 0;
    bool has_soname = false;
    for (std::uint64_t at = s.p_offset; at + sizeof(Dyn) <= s.p_offset + s.p_filesz &&
                                         at + sizeof(Dyn) <= bytes.size();
         at += sizeof(Dyn)) {
      Dyn entry;
      std::memcpy(&entry, bytes.data() + at, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_STRTAB) strtab = entry.d_un.d_ptr;
      // The value is an offset into the string table, whose own entry may come later, so both are
      // collected first and joined after the loop.
      if (entry.d_tag == DT_SONAME) {
        soname = entry.d_un.d_val;
        has_soname = true;
      }
    }
    const std::uint64_t at = file_offset(strtab);
    if (!has_soname || at == 0 || at + soname >= bytes.size()) return "";
    // c_str() has a NUL after the last byte, so a name that the file leaves unterminated stops at
    // the end of the bytes.
    return std::string(bytes.c_str() + at + soname);
  }
  return "";
}

// The outcome of the read is not looked at: fewer bytes than an ELF identification, or another
// magic number, give "". Every class but ELFCLASS64 is read with the 32-bit layout.
std::string soname_of(const std::string &path) {
  std::string bytes, reason;
  read_all(path, bytes, reason);
  if (bytes.size() < EI_NIDENT || bytes.compare(0, 4, ELFMAG) != 0) return "";
  if (bytes[EI_CLASS] == ELFCLASS64) return elf_soname<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(bytes);
  return elf_soname<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(bytes);
}

// The first line a command prints, or "".
std::string first_line_of(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char line[512];
    // A first line longer than 511 characters is cut there, and the command's exit status is not
    // looked at.
    if (std::fgets(line, sizeof line, p) != nullptr) out = line;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Within single quotes the shell takes everything literally but the quote itself, so that one
// closes the quotes, is escaped, and opens them again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// "libbrisalun-dll1:amd64 1.0.0" for a file that a Debian package
// installed, or "".
std::string debian_package_of(const std::string &path) {
  const std::string owner = first_line_of("dpkg-query -S " + shell_quoted(path) + " 2>/dev/null");
  // The answer reads "package:amd64: /path". Searching for a colon with a blank after it keeps the
  // architecture with the package name, as the second query needs it.
  const auto colon_blank = owner.find(": ");
  if (colon_blank == std::string::npos) return "";
  const std::string package = owner.substr(0, colon_blank);
  const std::string version =
      first_line_of("dpkg-query -W -f='${Version}' " + shell_quoted(package) + " 2>/dev/null");
  return version.empty() ? package : package + " " + version;
}

#endif

}  // namespace

library_file describe_library(const brisalun_host::library_exports &exports) {
  library_file out;
  // A library loads only into a process of its own width, so this program's pointer size is the
  // library's too.
  out.bits = static_cast<int>(sizeof(void *) * 8);
  void *address = reinterpret_cast<void *>(exports.GetStringItem);
#if defined(_WIN32)
  HMODULE module = nullptr;
  // The address of one export stands for the whole module. The lookup leaves the reference count
  // as it is, so there is no handle to free.
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(address), &module)) {
    char buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
    // A length equal to the buffer's size means that the path was cut; it then stays empty rather
    // than wrong.
    if (length > 0 && length < sizeof buffer) out.path.assign(buffer, length);
    std::string imports;
    out.flavour = flavour_of(module, imports);
    out.flavour_source = "its imports: " + imports;
  }
  out.version = file_version(out.path);
#else
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    char resolved[PATH_MAX];
    // The loader may know the file by a link or a relative name. Where that cannot be resolved,
    // the loader's own name is kept.
    out.path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  }
  out.version = soname_of(out.path);
  out.package = debian_package_of(out.path);
#if defined(__GLIBC__)
  out.flavour = "glibc";
#else
  out.flavour = "C library";
#endif
  out.flavour_source = "the only C library of this system";
#endif
  out.size = file_size(out.path);
  add_hash(out);
  out.signature = authenticode(out.path);
  return out;
}

library_file describe_self() {
  library_file out;
  out.bits = static_cast<int>(sizeof(void *) * 8);
#if defined(_WIN32)
  char buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (length > 0 && length < sizeof buffer) out.path.assign(buffer, length);
  out.version = file_version(out.path);
#else
  char buffer[PATH_MAX];
  // /proc/self/exe is a link to the running program, so this does not depend on how it was started
  // or on the working directory.
  out.path = realpath("/proc/self/exe", buffer) != nullptr ? std::string(buffer) : std::string();
  out.package = debian_package_of(out.path);
#endif
  out.size = file_size(out.path);
  add_hash(out);
  out.signature = authenticode(out.path);
  return out;
}

const char *verdict_name(release_hash::verdict v) {
  switch (v) {
    case release_hash::verdict::verified:
      return "verified";
    case release_hash::verdict::differs:
      return "differs";
    case release_hash::verdict::not_listed:
      return "not listed";
    case release_hash::verdict::ambiguous:
      return "listed twice";
    case release_hash::verdict::unreadable_list:
      return "list unreadable";
    case release_hash::verdict::no_hash:
      return "no hash";
    case release_hash::verdict::no_list:
      break;
  }
  return "no list";
}

std::vector<std::string> library_list_candidates(const library_file &library) {
  // A release archive lists its files at its top, beside the folder of the
  // library (bin\\ on Windows, lib/ in a .tar.gz); a Debian package in its
  // documentation folder.
  const std::string here = directory_of(library.path);
#if defined(_WIN32)
  return {here + "\\..\\SHA256SUMS"};
#else
  // From /usr/lib/x86_64-linux-gnu the second path leads to /usr/share/doc, and from /usr/lib the
  // third one does.
  return {here + "/../SHA256SUMS", here + "/../../share/doc/libbrisalun-dll1/SHA256SUMS",
          here + "/../share/doc/libbrisalun-dll1/SHA256SUMS"};
#endif
}

std::vector<std::string> self_list_candidates(const library_file &self) {
  const std::string here = directory_of(self.path);
#if defined(_WIN32)
  return {here + "\\..\\SHA256SUMS"};
#else
  return {here + "/../SHA256SUMS", here + "/../share/doc/brisalun/SHA256SUMS"};
#endif
}

release_hash check_release_hash(const library_file &file, const std::string &sums,
                                const std::vector<std::string> &candidates) {
  release_hash out;
  std::string text;
  // A list named by the caller is the only one tried: when it cannot be read, that is the verdict,
  // and the candidates are not consulted.
  if (!sums.empty()) {
    out.list = sums;
    out.searched = sums;
    if (!read_all(sums, text, out.reason)) {
      out.outcome = release_hash::verdict::unreadable_list;
      return out;
    }
  } else {
    for (const std::string &list : candidates) {
      out.searched += (out.searched.empty() ? "" : ", ") + list;
      // Kept local, so that a candidate which does not exist leaves no reason in a result that
      // ends as "no list" or finds a later one.
      std::string reason;
      if (read_all(list, text, reason)) {
        out.list = list;
        break;
      }
    }
    if (out.list.empty()) return out;  // no list
  }
  const sums_list parsed = parse_sums(text);
  // The list is judged before the file's own hash, so when both are unusable the verdict is about
  // the list.
  if (parsed.entries.empty()) {
    out.outcome = release_hash::verdict::unreadable_list;
    out.reason = "it holds no line of a hash and a path";
    return out;
  }
  if (file.sha256.empty()) {
    out.outcome = release_hash::verdict::no_hash;
    out.reason = file.sha256_error;
    return out;
  }
  const sums_match match = match_sums(parsed, file.path, file.sha256);
  out.entry = match.entry;
  out.whole_path = match.whole_path;
  out.rivals = match.rivals;
  switch (match.outcome) {
    case sums_match::verdict::verified:
      out.outcome = release_hash::verdict::verified;
      break;
    case sums_match::verdict::differs:
      out.outcome = release_hash::verdict::differs;
      break;
    case sums_match::verdict::ambiguous:
      out.outcome = release_hash::verdict::ambiguous;
      break;
    case sums_match::verdict::not_listed:
      out.outcome = release_hash::verdict::not_listed;
      break;
  }
  return out;
}

runtime_module describe_runtime(const std::string &name, const std::string &module_path) {
  runtime_module out;
  out.name = name;
  out.path = module_path;
#if defined(_WIN32)
  out.version = file_version(module_path);
#else
  Dl_info info{};
  // fopen lives in the C library, so the file that holds its address is the C library loaded in
  // this process. It replaces `module_path`, which remains only when the lookup fails.
  if (dladdr(reinterpret_cast<void *>(&fopen), &info) != 0 && info.dli_fname != nullptr) {
    char resolved[PATH_MAX];
    out.path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  }
#if defined(__GLIBC__)
  out.version = gnu_get_libc_version();
#endif
#endif
  return out;
}

std::string operating_system() {
#if defined(_WIN32)
  std::string out = "Windows";
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  struct version_info {  // RTL_OSVERSIONINFOW
    ULONG size, major, minor, build, platform;
    WCHAR service_pack[128];
  } v{};
  // The structure's size must be set before the call, which tells from it what layout it was
  // given.
  v.size = sizeof v;
  using get_version = LONG(WINAPI *)(version_info *);
  if (auto rtl = reinterpret_cast<get_version>(
          reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
      rtl != nullptr && rtl(&v) == 0)
    out += " " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
  using wine_version = const char *(__cdecl *)();
  // Wine's ntdll exports this function and that of Windows does not, so finding it tells the two
  // apart.
  if (auto wine = reinterpret_cast<wine_version>(
          reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_version"))))
    out += " (Wine " + std::string(wine()) + ")";
  return out;
#else
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
#endif
}

std::string machine_name() {
#if defined(_WIN32)
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  // The size goes in as the buffer's capacity and comes back as the name's length without its
  // terminator.
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
#else
  char name[256] = {};
  // The last byte is held back and stays 0, so a name that was cut is still terminated.
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
#endif
}

}  // namespace brisalun_check
