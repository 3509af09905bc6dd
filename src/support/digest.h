#pragma once
// Message digests (libsodium).
#include <string>
#include <string_view>

namespace digest {

// The SHA-512 digest of a byte string: 64 raw bytes.
std::string sha512(std::string_view data);

}  // namespace digest
