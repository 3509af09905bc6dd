#include "support/digest.h"

#include <sodium.h>

namespace digest {

std::string sha512(std::string_view data) {
  static const int ready = sodium_init();  // idempotent; hashing needs no more than this
  (void)ready;
  std::string out(crypto_hash_sha512_BYTES, '\0');
  crypto_hash_sha512(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

}  // namespace digest
