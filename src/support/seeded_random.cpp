#include "support/seeded_random.h"

#include <algorithm>
#include <string>

#include "support/digest.h"

namespace seeded_random {

Random::Random(std::string_view seed_text) {
  // The seed is the big-endian integer of the text's bytes followed by their
  // SHA-512 digest; its 32-bit words, least significant first, key the
  // generator.
  std::string bytes = std::string(seed_text) + digest::sha512(seed_text);
  std::size_t lead = 0;
  while (lead < bytes.size() && bytes[lead] == '\0') ++lead;
  std::string_view digits = std::string_view(bytes).substr(lead);
  std::vector<std::uint32_t> key;
  for (std::size_t end = digits.size(); end > 0;) {
    std::size_t begin = end >= 4 ? end - 4 : 0;
    std::uint32_t w = 0;
    for (std::size_t k = begin; k < end; ++k) w = (w << 8) | static_cast<unsigned char>(digits[k]);
    key.push_back(w);
    end = begin;
  }
  if (key.empty()) key.push_back(0);
  init_by_array(key);
}

void Random::init_by_array(const std::vector<std::uint32_t>& key) {
  mt_[0] = 19650218U;
  for (int i = 1; i < 624; ++i)
    mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  int i = 1;
  std::size_t j = 0;
  const std::size_t key_len = key.size();
  for (std::size_t k = std::max<std::size_t>(624, key_len); k > 0; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] +
             static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= 624) {
      mt_[0] = mt_[623];
      i = 1;
    }
    if (j >= key_len) j = 0;
  }
  for (int k = 623; k > 0; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) -
             static_cast<std::uint32_t>(i);
    ++i;
    if (i >= 624) {
      mt_[0] = mt_[623];
      i = 1;
    }
  }
  mt_[0] = 0x80000000U;
  index_ = 624;
}

std::uint32_t Random::next_u32() {
  if (index_ >= 624) {
    for (int k = 0; k < 624; ++k) {
      std::uint32_t y = (mt_[k] & 0x80000000U) | (mt_[(k + 1) % 624] & 0x7fffffffU);
      mt_[k] = mt_[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1U) ? 0x9908b0dfU : 0U);
    }
    index_ = 0;
  }
  std::uint32_t y = mt_[index_++];
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

std::uint32_t Random::getrandbits(int k) {
  if (k <= 0) return 0;
  if (k >= 32) return next_u32();
  return next_u32() >> (32 - k);
}

long long Random::randint(long long a, long long b) {
  if (b <= a) return a;
  const std::uint64_t n = static_cast<std::uint64_t>(b - a) + 1;
  int bits = 0;
  while (bits < 64 && (n >> bits) != 0) ++bits;
  if (bits > 32) bits = 32;  // ranges here are far below 2^32
  std::uint64_t r = getrandbits(bits);
  while (r >= n) r = getrandbits(bits);
  return a + static_cast<long long>(r);
}

}  // namespace seeded_random
