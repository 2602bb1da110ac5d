/*
 * Asks Windows whether a file carries an Authenticode signature, what it makes of it, and who
 * signed. authenticode() runs WinVerifyTrust, sorts its result into unsigned, signed or not
 * judged, and looks for the signer first in the verification's own data and then in the file's
 * PKCS #7 message. The verification state has to stay open during that search and is closed at the
 * end. A status of signed does not say that the signature holds; code and verdict tell that. On
 * other platforms the function returns just a note.
 */
#include "signature.h"

#if defined(_WIN32)
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <vector>
#endif

namespace brisalun_check {

const char *state_name(signature_info::state s) {
  switch (s) {
    case signature_info::state::unsigned_file:
      return "unsigned";
    case signature_info::state::signed_file:
      return "signed";
    // Leaves the switch for the last return, which also serves a value outside the enumeration.
    case signature_info::state::not_checked:
      break;
  }
  return "not checked";
}

#if defined(_WIN32)

namespace {

std::string result_text(LONG code) {
  char text[512] = {};
  // No insert arguments are passed, so the flag to ignore inserts is needed for messages that
  // contain placeholders such as %1.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string out(text, length);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  char number[16];
  // These codes are negative as LONG; the cast to unsigned prints them in their usual form, such
  // as 0x800B0100.
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
  return (out.empty() ? std::string("WinVerifyTrust result") : out) + " (" + number + ")";
}

std::wstring wide(const std::string &text) {
  // A length of -1 makes the count include the closing null, which the last resize drops: "abc"
  // gives 4, then 3 characters. If the conversion fails, n is 0 and the result is empty.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

std::string subject_of(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr) return "";
  char name[512] = {};
  const DWORD length =
      CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
  // The length includes the closing null, so 1 stands for an empty name.
  return length > 1 ? std::string(name) : std::string();
}

// The signer of the signature embedded in the file, read from its PKCS #7
// message, where the trust provider's data does not name it.
std::string embedded_signer(const std::wstring &path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  DWORD encoding = 0, content = 0, format = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &message,
                        nullptr))
    return "";
  std::string signer;
  DWORD size = 0;
  // The first call asks for the size alone, the second fills a buffer of that size.
  if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<unsigned char> info(size);
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, info.data(), &size)) {
      const auto *signer_info = reinterpret_cast<const CMSG_SIGNER_INFO *>(info.data());
      // CERT_FIND_SUBJECT_CERT looks at the issuer and the serial number, so the other fields stay
      // zero. Both still point into `info`, which has to outlive the search.
      CERT_INFO wanted{};
      wanted.Issuer = signer_info->Issuer;
      wanted.SerialNumber = signer_info->SerialNumber;
      PCCERT_CONTEXT certificate = CertFindCertificateInStore(
          store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      // The name is copied into a string before the certificate is freed; a null certificate gives
      // "".
      signer = subject_of(certificate);
      if (certificate != nullptr) CertFreeCertificateContext(certificate);
    }
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return signer;
}

}  // namespace

signature_info authenticode(const std::string &path) {
  signature_info out;
  const std::wstring file = wide(path);
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  // Just the pointer is stored, so `file` has to live until the closing call of WinVerifyTrust.
  file_info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // No revocation lookup here and cached URLs alone below, so the call does not wait for a
  // network.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  // VERIFY leaves its state open in hWVTStateData, where the signer is read from; the CLOSE call
  // below must follow.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  out.code = result;
  out.verdict = result == ERROR_SUCCESS ? std::string("trusted") : result_text(result);
  if (result == TRUST_E_NOSIGNATURE || result == TRUST_E_SUBJECT_FORM_UNKNOWN ||
      result == static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN)) {
    // These results mean that there is no signature, or that no provider knows the file's form, so
    // no signer is looked for.
    out.status = signature_info::state::unsigned_file;
  } else {
    if (CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
      if (CRYPT_PROVIDER_SGNR *signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0)) {
        if (CRYPT_PROVIDER_CERT *cert = WTHelperGetProvCertFromChain(signer, 0))
          out.signer = subject_of(cert->pCert);
      }
    }
    if (out.signer.empty()) out.signer = embedded_signer(file);
    // A verdict on a signature (the trust and certificate results, 0x800B
    // and 0x8009) or a signer found: signed; anything else says that the
    // file could not be judged at all.
    const unsigned long facility = static_cast<unsigned long>(result) >> 16;
    // The shift leaves the upper 16 bits: 0x80096010, a digest that does not match, gives 0x8009
    // and counts as signed, with the failure in the verdict. 0x80070005, access denied, gives
    // 0x8007 and, without a signer, ends in the note.
    if (result == ERROR_SUCCESS || !out.signer.empty() || facility == 0x800B || facility == 0x8009) {
      out.status = signature_info::state::signed_file;
    } else {
      out.note = "WinVerifyTrust could not judge the file: " + out.verdict;
    }
  }
  // Reached for each outcome, to free what VERIFY allocated. The provider's data is gone
  // afterwards, so the signer has to be copied before this.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return out;
}

#else

signature_info authenticode(const std::string &) {
  signature_info out;
  out.note = "Authenticode signatures are Windows' own";
  return out;
}

#endif

}  // namespace brisalun_check
