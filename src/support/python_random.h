#pragma once
// Python's random.Random for draws that must come out the same everywhere:
// MT19937 seeded from a text the way Python's random.seed(str) seeds it (the
// text's UTF-8 bytes followed by their SHA-512 digest, read as one big
// integer), with Python's getrandbits and randint. One seed text always
// yields one sequence, on every platform and compiler. An object holds its
// own state: make one per use and share none between threads.
#include <cstdint>
#include <string_view>
#include <vector>

namespace python_random {

class Random {
 public:
  explicit Random(std::string_view seed_text);
  std::uint32_t next_u32();
  std::uint32_t getrandbits(int k);  // 1 <= k <= 32
  // Uniform integer in [a, b], both ends included (b - a < 2^32).
  long long randint(long long a, long long b);

 private:
  void init_by_array(const std::vector<std::uint32_t>& key);
  std::uint32_t mt_[624];
  int index_ = 625;
};

}  // namespace python_random
