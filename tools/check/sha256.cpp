/*
 * Computes SHA-256 with the platform's library: one implementation of the class uses Windows CNG,
 * the other OpenSSL's libcrypto. The state holds a live hash handle or context, and null there
 * means failed or finished, after which add() does nothing and hex_digest() returns "". Failures
 * are kept in error_ and not thrown, so a caller can feed all its bytes and look for an empty
 * digest at the end. sha256_of_file works that way, passing on the blocks that read_blocks
 * delivers.
 */
#include "sha256.h"

#include <algorithm>
#include <cstdio>

#include "file_access.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace brisalun_check {

namespace {

std::string hex_of(const unsigned char *digest, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // The high four bits come first: the byte 0x3f is written as "3f".
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

}  // namespace

#if defined(_WIN32)

namespace {

// bcrypt.dll from the system folder, bound once.  Loaded at run time, so
// that brisalun.exe starts where CNG is missing (Windows XP) and says so.
struct cng {
  // decltype takes the type from the header without using the function, so these members create no
  // import of bcrypt.dll.
  decltype(&BCryptOpenAlgorithmProvider) open_provider = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) close_provider = nullptr;
  decltype(&BCryptCreateHash) create_hash = nullptr;
  decltype(&BCryptHashData) hash_data = nullptr;
  decltype(&BCryptFinishHash) finish_hash = nullptr;
  decltype(&BCryptDestroyHash) destroy_hash = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  std::string path;
  std::string error;
};

template <typename Function>
void bind(HMODULE module, const char *name, Function &to) {
  // GetProcAddress gives null for a name the module lacks; platform() tests all six pointers once
  // they are bound.
  to = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

std::string status_text(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

const cng &platform() {
  // Initialised once, even with several threads. A failure is kept as well: later objects get the
  // same error text and the load is not tried again.
  static const cng loaded = [] {
    cng c;
    char folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    c.path = std::string(folder, length) + "\\bcrypt.dll";
    HMODULE module = LoadLibraryA(c.path.c_str());  // kept for the life of the process
    if (module == nullptr) {
      c.error = "cannot load " + c.path + ": " + last_system_error();
      return c;
    }
    bind(module, "BCryptOpenAlgorithmProvider", c.open_provider);
    bind(module, "BCryptCloseAlgorithmProvider", c.close_provider);
    bind(module, "BCryptCreateHash", c.create_hash);
    bind(module, "BCryptHashData", c.hash_data);
    bind(module, "BCryptFinishHash", c.finish_hash);
    bind(module, "BCryptDestroyHash", c.destroy_hash);
    if (!c.open_provider || !c.close_provider || !c.create_hash || !c.hash_data ||
        !c.finish_hash || !c.destroy_hash) {
      c.error = c.path + " lacks a BCrypt hash function";
      return c;
    }
    const NTSTATUS status = c.open_provider(&c.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (status != 0) {
      c.error = "BCryptOpenAlgorithmProvider(SHA256) failed: " + status_text(status);
      // A null provider is the mark of failure that the constructor of sha256 tests, whichever
      // step above went wrong.
      c.sha256 = nullptr;
    }
    return c;
  }();
  return loaded;
}

}  // namespace

// The header just declares this type, so that it needs no header of Windows or OpenSSL; each
// platform defines its own.
struct sha256::state {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

sha256::sha256() : state_(std::make_unique<state>()) {
  const cng &c = platform();
  if (c.sha256 == nullptr) {
    error_ = c.error;
    return;
  }
  // No buffer is passed for the hash object, so CNG allocates the memory itself and frees it in
  // BCryptDestroyHash.
  const NTSTATUS status = c.create_hash(c.sha256, &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (status != 0) {
    error_ = "BCryptCreateHash failed: " + status_text(status);
    state_->hash = nullptr;
  }
}

sha256::~sha256() {
  if (state_->hash != nullptr) platform().destroy_hash(state_->hash);
}

void sha256::add(const void *bytes, std::size_t size) {
  // BCryptHashData takes a pointer to non-const bytes although it just reads them, hence the
  // const_cast.
  auto *p = static_cast<unsigned char *>(const_cast<void *>(bytes));
  while (state_->hash != nullptr && size > 0) {
    // ULONG has 32 bits and size may have 64, so the input goes in pieces of at most 1 GiB: 2.5
    // GiB takes three calls, of 1, 1 and 0.5 GiB.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    const NTSTATUS status = platform().hash_data(state_->hash, p, chunk, 0);
    if (status != 0) {
      error_ = "BCryptHashData failed: " + status_text(status);
      platform().destroy_hash(state_->hash);
      // Null ends the use of this object: later blocks are ignored, the destructor has nothing to
      // destroy, and the error stays for the caller.
      state_->hash = nullptr;
      return;
    }
    p += chunk;
    size -= chunk;
  }
}

std::string sha256::hex_digest() {
  if (state_->hash == nullptr) return "";
  unsigned char digest[32];
  const NTSTATUS status = platform().finish_hash(state_->hash, digest, sizeof digest, 0);
  // The handle goes whether or not the digest was made, because a finished hash cannot be used
  // again. A second call therefore returns "" and sets no new error.
  platform().destroy_hash(state_->hash);
  state_->hash = nullptr;
  if (status != 0) {
    error_ = "BCryptFinishHash failed: " + status_text(status);
    return "";
  }
  return hex_of(digest, sizeof digest);
}

std::string sha256_provider() {
  const cng &c = platform();
  return "Windows CNG (" + c.path + ")" + (c.error.empty() ? "" : ": " + c.error);
}

#else

struct sha256::state {
  EVP_MD_CTX *context = nullptr;
};

sha256::sha256() : state_(std::make_unique<state>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    error_ = "libcrypto's SHA-256 cannot be set up";
    // EVP_MD_CTX_free accepts null, so this serves both a context that was not created and one
    // that could not be initialised. The destructor relies on the same.
    EVP_MD_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

sha256::~sha256() { EVP_MD_CTX_free(state_->context); }

void sha256::add(const void *bytes, std::size_t size) {
  if (state_->context == nullptr || size == 0) return;
  if (EVP_DigestUpdate(state_->context, bytes, size) != 1) {
    error_ = "libcrypto's SHA-256 failed";
    EVP_MD_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

std::string sha256::hex_digest() {
  if (state_->context == nullptr) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The buffer has room for libcrypto's largest digest, so the size is checked to be SHA-256's 32
  // bytes before it is written out.
  const bool done = EVP_DigestFinal_ex(state_->context, digest, &size) == 1 && size == 32;
  EVP_MD_CTX_free(state_->context);
  state_->context = nullptr;
  if (!done) {
    error_ = "libcrypto's SHA-256 failed";
    return "";
  }
  return hex_of(digest, size);
}

std::string sha256_provider() { return std::string(OpenSSL_version(OPENSSL_VERSION)) + " (libcrypto)"; }

#endif

file_digest sha256_of_file(const std::string &path) {
  file_digest out;
  sha256 hash;
  // A hash that fails midway does not stop the reading; add() ignores the remaining blocks.
  if (!read_blocks(path, [&hash](const char *p, std::size_t n) { hash.add(p, n); }, out.error))
    return out;
  out.hex = hash.hex_digest();
  // Even zero bytes have a digest of 64 digits, so an empty one here means that the hash failed.
  if (out.hex.empty()) out.error = hash.error();
  return out;
}

}  // namespace brisalun_check
