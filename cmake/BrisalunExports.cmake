# The library's export table: every export with its argument byte count
# (the stdcall decoration on 32-bit x86).  The ELF version script and the
# Windows module-definition file are both generated from this list.
set(BRISALUN_EXPORTS
  GetStringItem:12
  GetStringItem_mode:16
  Move_File_Pointer_next_string:12
  VQL_All_Trim:4
  VQL_LTrim:4
  VQL_RTrim:4
  VQL_Trim:4
  Count_item_in_string:4
  Extract_Filename_only:8
  ZT_Get_FileExtension:8
  ZT_change_extension:8
  ZT_GetFileSize:8
  Extract_HMS_from_Htime:20
  Find_Max_Min_value:20
  VQL_ValuePopup:12
  VQL_StrValuePopup:12
)

# ELF: exactly the plain names are global; everything else stays local.
function(brisalun_write_version_script out)
  set(text "{\n  global:\n")
  foreach(entry IN LISTS BRISALUN_EXPORTS)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT "${out}" CONTENT "${text}" @ONLY)
endfunction()

# What the run-time engine (cvirte.dll) supplies to the engine flavour:
# attach, detach and the popup (stdcall, NAME:BYTES), and the stream
# functions (cdecl).
set(BRISALUN_ENGINE_FUNCTIONS InitCVIRTEEx:12 CloseCVIRTE:0 MessagePopup:8)
set(BRISALUN_ENGINE_STREAM_FUNCTIONS fopen fclose fgets fgetc fseek ftell)

# Lines of a module definition's EXPORTS for `entries` (NAME:BYTES), set in
# `out_var`.  With `decorated` the entries carry @N (the stdcall decoration).
function(brisalun_module_definition_lines out_var decorated)
  set(text "")
  foreach(entry IN LISTS ARGN)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 bytes)
    if(decorated)
      string(APPEND text "  ${name}@${bytes}\n")
    else()
      string(APPEND text "  ${name}\n")
    endif()
  endforeach()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# A module-definition file for `library` exporting `entries` (NAME:BYTES).
function(brisalun_write_module_definition out library decorated)
  brisalun_module_definition_lines(lines ${decorated} ${ARGN})
  file(CONFIGURE OUTPUT "${out}" CONTENT "LIBRARY ${library}\nEXPORTS\n${lines}" @ONLY)
endfunction()

# Windows: with `decorated` the entries carry @N, so that the DLL (linked
# with --kill-at) exports the plain names while an import library made from
# the same file with `dlltool -k` still resolves the decorated names.
function(brisalun_write_def out decorated)
  brisalun_write_module_definition("${out}" brisalun_dll.dll ${decorated} ${BRISALUN_EXPORTS})
endfunction()
