// The seeded generator (MT19937 keyed by a text and its SHA-512 digest) and
// the digest behind its seeding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/digest.h"
#include "support/seeded_random.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace

TEST(Digest, Sha512KnownAnswers) {
  EXPECT_EQ(hex(digest::sha512("abc")).substr(0, 32), "ddaf35a193617abacc417349ae204131");
  EXPECT_EQ(hex(digest::sha512("")).substr(0, 16), "cf83e1357eefb8bd");
  EXPECT_EQ(hex(digest::sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // Two blocks, and bytes that are not text.
  EXPECT_EQ(hex(digest::sha512("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                               "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu")),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
            "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
  EXPECT_EQ(digest::sha512(std::string("a\0b", 3)).size(), 64u);
  EXPECT_NE(digest::sha512(std::string("a\0b", 3)), digest::sha512("a"));
}

TEST(SeededRandom, MatchesTheReferenceSequences) {
  {
    seeded_random::Random r("Best hiking trails|45|20");
    std::vector<long long> got;
    for (int k = 0; k < 12; ++k) got.push_back(r.randint(-3, 3));
    EXPECT_EQ(got, (std::vector<long long>{3, 0, 1, -1, 0, 2, 2, -3, -3, 3, -3, -1}));
  }
  {
    seeded_random::Random r("");
    std::vector<long long> got;
    for (int k = 0; k < 12; ++k) got.push_back(r.randint(-1, 1));
    EXPECT_EQ(got, (std::vector<long long>{0, 1, -1, 0, 1, -1, 0, 1, -1, 1, 1, 0}));
  }
  {
    seeded_random::Random r("\xC3\x89t\xC3\xA9|180|20");  // "Été|180|20"
    EXPECT_EQ(r.getrandbits(32), 1966402153u);
    EXPECT_EQ(r.getrandbits(32), 991695387u);
    EXPECT_EQ(r.getrandbits(32), 3644005441u);
  }
}

TEST(SeededRandom, OneSeedOneSequence) {
  seeded_random::Random a("seed"), b("seed"), c("seee");
  std::vector<std::uint32_t> xa, xb, xc;
  // Past 624 draws the state is regenerated; both copies must stay in step.
  for (int k = 0; k < 1500; ++k) {
    xa.push_back(a.next_u32());
    xb.push_back(b.next_u32());
    xc.push_back(c.next_u32());
  }
  EXPECT_EQ(xa, xb);
  EXPECT_NE(xa, xc);
  seeded_random::Random d("x");
  for (int k = 0; k < 200; ++k) {
    const long long v = d.randint(5, 9);
    EXPECT_GE(v, 5);
    EXPECT_LE(v, 9);
  }
  EXPECT_EQ(d.randint(4, 4), 4);
}
