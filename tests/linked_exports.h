// The library's exports as linked into a test program, in the table that
// the brisalun host fills by name from a loaded library, for the checks
// that both run.
#ifndef BRISALUN_TESTS_LINKED_EXPORTS_H
#define BRISALUN_TESTS_LINKED_EXPORTS_H

#include "library_loader.h"

inline brisalun_host::library_exports linked_exports() {
  brisalun_host::library_exports exports;
#define BRISALUN_TAKE_ADDRESS(name) exports.name = &::name;
  BRISALUN_FOR_EACH_EXPORT(BRISALUN_TAKE_ADDRESS)
#undef BRISALUN_TAKE_ADDRESS
  return exports;
}

#endif
