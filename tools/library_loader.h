// Loads brisalun_dll at run time by file name and binds every export by its
// plain name, as the library's hosts do.
#ifndef BRISALUN_TOOLS_LIBRARY_LOADER_H
#define BRISALUN_TOOLS_LIBRARY_LOADER_H

#include <string>
#include <vector>

#include "brisalun_dll.h"

#define BRISALUN_FOR_EACH_EXPORT(X) \
  X(GetStringItem)                  \
  X(GetStringItem_mode)             \
  X(Move_File_Pointer_next_string)  \
  X(VQL_All_Trim)                   \
  X(VQL_LTrim)                      \
  X(VQL_RTrim)                      \
  X(VQL_Trim)                       \
  X(Count_item_in_string)           \
  X(Extract_Filename_only)          \
  X(ZT_Get_FileExtension)           \
  X(ZT_change_extension)            \
  X(ZT_GetFileSize)                 \
  X(Extract_HMS_from_Htime)         \
  X(Find_Max_Min_value)             \
  X(VQL_ValuePopup)                 \
  X(VQL_StrValuePopup)

namespace brisalun_host {

// Every export of the library, bound by name.
struct library_exports {
#define BRISALUN_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
  BRISALUN_FOR_EACH_EXPORT(BRISALUN_DECLARE_POINTER)
#undef BRISALUN_DECLARE_POINTER
};

// The library loaded for the life of the process.
struct loaded_library {
  std::string file;  // the file that was loaded
  library_exports exports;
};

// Where to look for the library when no file is named: beside the
// executable, then in the installed library directory relative to it, then
// the system's own search.
std::vector<std::string> default_library_candidates();

// Loads the first candidate that loads and binds all sixteen exports.
// Returns false with a one-line reason in `error` when none does; a library
// that loads but lacks an export is named with the missing export.
bool load_library(const std::vector<std::string> &candidates, loaded_library &out,
                  std::string &error);

// Directory of the running executable, with a trailing separator.
std::string executable_directory();

}  // namespace brisalun_host

#endif
