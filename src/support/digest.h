#pragma once
// Message digests and random tokens (libsodium).
#include <cstddef>
#include <string>
#include <string_view>

namespace digest {

// The SHA-512 digest of a byte string: 64 raw bytes.
std::string sha512(std::string_view data);

// bytes random bytes from the system's secure source as 2 * bytes lower-case
// hexadecimal digits (names of temporary files, multipart boundaries, key ids).
std::string random_hex(std::size_t bytes);

}  // namespace digest
