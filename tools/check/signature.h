// The Authenticode signature of a library file, as this machine judges it
// (WinVerifyTrust, without network retrieval): whether the file is signed,
// by whom, and the machine's verdict.  Windows only.
#ifndef BRISALUN_CHECK_SIGNATURE_H
#define BRISALUN_CHECK_SIGNATURE_H

#include <string>

namespace brisalun_check {

struct signature_info {
  enum class state { not_checked, unsigned_file, signed_file };
  state status = state::not_checked;
  std::string signer;   // the signing certificate's subject, as Windows shows it
  std::string verdict;  // "trusted", or WinVerifyTrust's reason (with its code)
  long code = 0;        // WinVerifyTrust's result
  std::string note;     // not_checked: why
};
signature_info authenticode(const std::string &path);
const char *state_name(signature_info::state s);

}  // namespace brisalun_check

#endif
