/*
 * Wraps libsodium's SHA-512 and its random generator; each function starts the library itself
 * through a static that is initialised once, so callers need no set-up.
 */
#include "support/digest.h"

#include <sodium.h>

#include <stdexcept>

namespace digest {
namespace {

void ensure_sodium() {
  // The result is kept, so after a failed start each later call throws too.
  static const int rc = sodium_init();  // idempotent; safe from any thread
  if (rc < 0) throw std::runtime_error("The encryption library could not be started.");
}

}  // namespace

std::string sha512(std::string_view data) {
  static const int ready = sodium_init();  // idempotent; hashing needs no more than this
  (void)ready;
  std::string out(crypto_hash_sha512_BYTES, '\0');
  crypto_hash_sha512(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

std::string random_hex(std::size_t bytes) {
  ensure_sodium();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // One byte more than the digits, for the terminator sodium_bin2hex writes; pop_back drops it, so
  // 16 bytes give 32 characters.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  hex.pop_back();
  return hex;
}

}  // namespace digest
