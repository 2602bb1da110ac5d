// The guided tour of `brisalun demo`.
#ifndef BRISALUN_TOOLS_DEMO_H
#define BRISALUN_TOOLS_DEMO_H

#include <string>

#include "library_loader.h"

namespace brisalun_host {

// Runs every export on the example files in `examples_dir` (found beside
// the installed tool or in the source tree when empty) and prints what each
// call did.  Returns 0, or 2 when the example files cannot be found.
int run_demo(const library_exports &lib, const std::string &examples_dir);

}  // namespace brisalun_host

#endif
