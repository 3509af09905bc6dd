#pragma once
// A seeded generator for draws that must come out the same everywhere:
// MT19937 (the Mersenne Twister, keyed by its init_by_array routine) seeded
// with one integer, the text's UTF-8 bytes followed by their SHA-512 digest
// read as one big-endian unsigned integer, whose 32-bit words, least
// significant first, are the key. One seed text always yields one sequence,
// on every platform and compiler. An object holds its own state: make one
// per use and share none between threads.
#include <cstdint>
#include <string_view>
#include <vector>

namespace seeded_random {

class Random {
 public:
  explicit Random(std::string_view seed_text);
  // The next tempered 32-bit output.
  std::uint32_t next_u32();
  // The top k bits of the next output (1 <= k <= 32).
  std::uint32_t getrandbits(int k);
  // Uniform integer in [a, b], both ends included (b - a < 2^32): draws of
  // as many bits as b - a + 1 has, until one is below b - a + 1, added to a.
  long long randint(long long a, long long b);

 private:
  void init_by_array(const std::vector<std::uint32_t>& key);
  std::uint32_t mt_[624];
  int index_ = 625;
};

}  // namespace seeded_random
