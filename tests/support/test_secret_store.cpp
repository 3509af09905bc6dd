/*
 * Checks how secrets are sealed, stored and read back. A back-end turns a value into a text body
 * with put() and opens it again with get(). A Store tries its back-ends in order and wraps the
 * body in a reference that names the back-end used, so that resolve() can find it again. Failed
 * writes throw, while reads that cannot be answered give an empty optional.
 */
#include "support/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

#include "test_env.h"

namespace fs = std::filesystem;
namespace ss = secret_store;

namespace {
// Keeps only the permission bits. If stat fails, the check reports it and the zeroed struct gives
// mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// A back-end that is never available.
class Absent : public ss::Backend {
 public:
  std::string name() const override { return "absent"; }
  bool available() override { return false; }
  std::string put(const std::string&, const std::string&) override {
    throw ss::SecretStoreError("absent");
  }
  std::optional<std::string> get(const std::string&) override { return std::nullopt; }
  bool remove(const std::string&) override { return false; }
};

// A back-end that answers but refuses every value.
class Refusing : public Absent {
 public:
  std::string name() const override { return "refusing"; }
  // Available, but put() is inherited and still throws, so a store must move on to its next
  // back-end.
  bool available() override { return true; }
};
}  // namespace

TEST(FileBackend, SealsAndOpensWithThePrivateKey) {
  testkit::TempDir tmp;
  const fs::path key = tmp.path() / "keys" / "secret.key";
  auto b = ss::file_backend(key);
  // The explicit length keeps the NUL and the text after it: 19 bytes, with two for ä and four for
  // the emoji.
  const std::string value = std::string("p\u00e4ss \U0001F511 with\0nul", 19);
  std::string body = b->put("label", value);
  EXPECT_EQ(body.find(value), std::string::npos);
  EXPECT_EQ(b->get(body), value);
  EXPECT_NE(b->put("label", value), body) << "a fresh nonce per value";

  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600);
  EXPECT_EQ(mode_of(key.parent_path()), 0700);

  // A second instance (a later start) reads the same key.
  EXPECT_EQ(ss::file_backend(key)->get(body), value);
  // Another key, a changed byte or garbage give nothing.
  EXPECT_EQ(ss::file_backend(tmp.path() / "other.key")->get(body), std::nullopt);
  std::string tampered = body;
  // The choice of letter guarantees a real change, and both letters are valid base64, so it is the
  // seal and not the decoding that must reject the body.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(b->get(tampered), std::nullopt);
  EXPECT_EQ(b->get("!!not base64!!"), std::nullopt);
  EXPECT_EQ(b->get(""), std::nullopt);
}

TEST(FileBackend, ReadingNeverCreatesAKeyAndLooseModesAreTightened) {
  testkit::TempDir tmp;
  const fs::path key = tmp.path() / "secret.key";
  EXPECT_EQ(ss::file_backend(key)->get("AAAA"), std::nullopt);
  // Only writing makes a key; a read without one gives nothing and leaves no file behind.
  EXPECT_FALSE(fs::exists(key));

  std::string body = ss::file_backend(key)->put("l", "v");
  ::chmod(key.c_str(), 0644);
  EXPECT_EQ(ss::file_backend(key)->get(body), "v");
  EXPECT_EQ(mode_of(key), 0600);
}

TEST(FileBackend, DamagedKeyFileIsAnErrorNotANewKey) {
  testkit::TempDir tmp;
  const fs::path key = tmp.path() / "secret.key";
  // The temporary stream closes at the end of this statement, so the five bytes are on disk before
  // put() reads them.
  std::ofstream(key) << "short";
  EXPECT_THROW(ss::file_backend(key)->put("l", "v"), ss::SecretStoreError);
  std::ifstream in(key);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A new key in place of the damaged file would end the chance of restoring the old one, and with
  // it the values sealed under it.
  EXPECT_EQ(kept, "short");
}

TEST(Store, WritesToTheFirstBackEndThatTakesTheValue) {
  testkit::TempDir tmp;
  ss::Store store({std::make_shared<Absent>(), std::make_shared<Refusing>(),
                   ss::file_backend(tmp.path() / "k")});
  // This names the first available back-end, not the one that finally takes the value: the
  // reference below comes from "file".
  EXPECT_EQ(store.writer_name(), "refusing");
  std::string ref = store.protect("l", "value");
  EXPECT_TRUE(ref.starts_with("torvane-secret:v1:file:")) << ref;
  EXPECT_TRUE(ss::is_reference(ref));
  EXPECT_EQ(store.resolve(ref), "value");
  EXPECT_EQ(store.resolve("torvane-secret:v1:unknown:abc"), std::nullopt);
  // Without a colon after the back-end name there is no body to look up.
  EXPECT_EQ(store.resolve("torvane-secret:v1:nocolon"), std::nullopt);
  EXPECT_EQ(store.resolve("plain value"), std::nullopt);

  ss::Store none({std::make_shared<Absent>()});
  EXPECT_EQ(none.writer_name(), "");
  EXPECT_THROW(none.protect("l", "v"), ss::SecretStoreError);
}

TEST(SecretServiceBackend, UnavailableWithoutASessionBus) {
  testkit::TempDir tmp;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  auto b = ss::secret_service_backend("profile");
  EXPECT_FALSE(b->available());
  EXPECT_THROW(b->put("l", "v"), ss::SecretStoreError);
  // Reading through an unavailable back-end gives nothing, whereas writing throws so that a secret
  // is not lost unnoticed.
  EXPECT_EQ(b->get("0123456789abcdef0123456789abcdef"), std::nullopt);

  // The default store then keeps secrets with the file back-end, under the home folder.
  testkit::TempHome home;
  // Clears the shared store after the home folder has changed, so that the next call chooses its
  // back-end anew.
  ss::set_default_store(nullptr);
  auto store = ss::default_store();
  EXPECT_EQ(store->writer_name(), "file");
  std::string ref = store->protect("l", "v");
  EXPECT_TRUE(fs::exists(ss::default_key_file()));
  EXPECT_EQ(ss::default_key_file(), home.path() / ".local" / "share" / "torvane" / "secret.key");
  EXPECT_EQ(store->resolve(ref), "v");
}
