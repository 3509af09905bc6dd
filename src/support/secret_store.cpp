#include "support/secret_store.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <sodium.h>

#include "support/ascii.h"
#include "support/atomic_file.h"
#include "support/digest.h"
#include "support/platform.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#endif

namespace secret_store {
namespace fs = std::filesystem;

namespace {

void ensure_sodium() {
  static const int rc = sodium_init();
  if (rc < 0) throw SecretStoreError("The encryption library could not be started.");
}

constexpr int B64_VARIANT = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

std::string to_base64(const std::string& bin) {
  std::string out(sodium_base64_encoded_len(bin.size(), B64_VARIANT), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()),
                    bin.size(), B64_VARIANT);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, B64_VARIANT) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// ---------------------------------------------------------------- file back-end

class FileBackend final : public Backend {
 public:
  explicit FileBackend(fs::path key_file) : key_file_(std::move(key_file)) {}
  ~FileBackend() override {
    if (!key_.empty()) sodium_memzero(key_.data(), key_.size());
  }

  std::string name() const override { return "file"; }
  bool available() override { return true; }

  std::string put(const std::string&, const std::string& value) override {
    ensure_sodium();
    std::lock_guard lock(mu_);
    load_key(true);
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + value.size(),
                       '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(value.data()), value.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key_.data()));
    return to_base64(sealed);
  }

  std::optional<std::string> get(const std::string& body) override {
    ensure_sodium();
    std::lock_guard lock(mu_);
    try {
      if (!load_key(false)) return std::nullopt;
    } catch (const SecretStoreError&) {
      return std::nullopt;
    }
    auto sealed = from_base64(body);
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
      return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const std::size_t ct_len = sealed->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(ct_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, ct_len, nonce,
                                   reinterpret_cast<const unsigned char*>(key_.data())) != 0) {
      return std::nullopt;
    }
    return plain;
  }

  bool remove(const std::string&) override {
    return true;
  }  // the value lives in the reference itself

 private:
  // Loads the key; creates it when asked and missing. False when missing.
  bool load_key(bool create) {
    if (!key_.empty()) return true;
    std::error_code ec;
    if (!fs::exists(key_file_, ec)) {
      if (!create) return false;
      create_key();
    }
    std::ifstream in(key_file_, std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
      throw SecretStoreError("The secret key file could not be read: " + key_file_.string());
    if (key.size() != crypto_secretbox_KEYBYTES) {
      throw SecretStoreError("The secret key file is damaged: " + key_file_.string());
    }
    platform::restrict_to_user(key_file_);
    key_ = std::move(key);
    return true;
  }

  void create_key() {
    std::error_code ec;
    const fs::path dir = key_file_.parent_path();
    if (!dir.empty() && !fs::exists(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) throw SecretStoreError("The secret key folder could not be created: " + dir.string());
#if !defined(_WIN32)
      ::chmod(dir.c_str(), S_IRWXU);
#endif
    }
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    // Created private from the start and put in place only where no key is
    // yet, so that two processes racing here end up with one key.
    try {
      atomic_file::write(key_file_, key, {.private_to_user = true, .replace_existing = false});
    } catch (const atomic_file::AtomicFileError&) {
      sodium_memzero(key.data(), key.size());
      throw SecretStoreError("The secret key file could not be written: " + key_file_.string());
    }
    sodium_memzero(key.data(), key.size());
  }

  fs::path key_file_;
  std::mutex mu_;
  std::string key_;
};

// ------------------------------------------------------ Secret Service back-end

#if !defined(_WIN32)
const SecretSchema* torvane_schema() {
  static const SecretSchema schema = {"org.torvane.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

std::string take_error(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return msg;
}

// A session bus must be reachable without starting one: no autolaunch.
bool session_bus_present() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    std::error_code ec;
    return fs::exists(fs::path(r) / "bus", ec);
  }
  return false;
}

bool is_hex_id(std::string_view s) {
  if (s.size() != 32) return false;
  // Lower-case hexadecimal digits only.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return ascii::is_hex_digit(c) && !ascii::is_upper(c); });
}

class SecretServiceBackend final : public Backend {
 public:
  explicit SecretServiceBackend(std::string profile) : profile_(std::move(profile)) {}

  std::string name() const override { return "secret-service"; }

  bool available() override {
    std::lock_guard lock(mu_);
    if (!probed_) {
      probed_ = true;
      available_ = probe();
    }
    return available_;
  }

  std::string put(const std::string& label, const std::string& value) override {
    if (!available()) throw SecretStoreError("No Secret Service answers on the session bus.");
    if (value.find('\0') != std::string::npos)
      throw SecretStoreError("The keyring cannot hold this value.");
    ensure_sodium();
    const std::string id = digest::random_hex(16);
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(torvane_schema(), SECRET_COLLECTION_DEFAULT,
                                             label.c_str(), value.c_str(), nullptr, &err, "id",
                                             id.c_str(), "profile", profile_.c_str(), nullptr);
    if (!ok || err) throw SecretStoreError("The keyring refused the secret: " + take_error(err));
    return id;
  }

  std::optional<std::string> get(const std::string& body) override {
    if (!is_hex_id(body) || !available()) return std::nullopt;
    GError* err = nullptr;
    gchar* pw =
        secret_password_lookup_sync(torvane_schema(), nullptr, &err, "id", body.c_str(), nullptr);
    if (err) {
      g_error_free(err);
      if (pw) secret_password_free(pw);
      return std::nullopt;
    }
    if (!pw) return std::nullopt;
    std::string value(pw);
    secret_password_free(pw);
    return value;
  }

  bool remove(const std::string& body) override {
    if (!is_hex_id(body) || !available()) return false;
    GError* err = nullptr;
    secret_password_clear_sync(torvane_schema(), nullptr, &err, "id", body.c_str(), nullptr);
    if (err) {
      g_error_free(err);
      return false;
    }
    return true;
  }

 private:
  static bool probe() {
    if (!session_bus_present()) return false;
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (err || !service) {
      if (err) g_error_free(err);
      if (service) g_object_unref(service);
      return false;
    }
    g_object_unref(service);
    return true;
  }

  std::string profile_;
  std::mutex mu_;
  bool probed_ = false;
  bool available_ = false;
};
#endif

}  // namespace

std::shared_ptr<Backend> secret_service_backend(std::string profile) {
#if !defined(_WIN32)
  return std::make_shared<SecretServiceBackend>(std::move(profile));
#else
  (void)profile;
  return nullptr;
#endif
}

std::shared_ptr<Backend> file_backend(fs::path key_file) {
  return std::make_shared<FileBackend>(std::move(key_file));
}

fs::path default_key_file() {
  return platform::home_dir() / ".local" / "share" / "torvane" / "secret.key";
}

bool is_reference(std::string_view text) { return text.starts_with(REF_PREFIX); }

// ---------------------------------------------------------------------- Store

Store::Store(std::vector<std::shared_ptr<Backend>> backends) {
  for (auto& b : backends) {
    if (b) backends_.push_back(std::move(b));
  }
}

std::string Store::protect(const std::string& label, const std::string& value) {
  std::string last_error = "no protected storage is available";
  for (auto& b : backends_) {
    if (!b->available()) continue;
    try {
      return std::string(REF_PREFIX) + b->name() + ":" + b->put(label, value);
    } catch (const SecretStoreError& e) {
      last_error = e.what();
    }
  }
  throw SecretStoreError("Couldn't keep a secret in protected storage (" + last_error + ").");
}

std::optional<std::string> Store::resolve(std::string_view reference) {
  if (!is_reference(reference)) return std::nullopt;
  std::string_view rest = reference.substr(REF_PREFIX.size());
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(0, colon);
  std::string body(rest.substr(colon + 1));
  for (auto& b : backends_) {
    if (b->name() == name) return b->get(body);
  }
  return std::nullopt;
}

void Store::forget(std::string_view reference) {
  if (!is_reference(reference)) return;
  std::string_view rest = reference.substr(REF_PREFIX.size());
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  for (auto& b : backends_) {
    if (b->name() == rest.substr(0, colon)) b->remove(std::string(rest.substr(colon + 1)));
  }
}

std::string Store::writer_name() {
  for (auto& b : backends_) {
    if (b->available()) return b->name();
  }
  return "";
}

namespace {
std::mutex g_store_mu;
std::shared_ptr<Store> g_override;
std::shared_ptr<Store> g_default;
fs::path g_default_home;
}  // namespace

std::shared_ptr<Store> default_store() {
  std::lock_guard lock(g_store_mu);
  if (g_override) return g_override;
  const fs::path home = platform::home_dir();
  if (!g_default || g_default_home != home) {
    g_default_home = home;
    g_default = std::make_shared<Store>(std::vector<std::shared_ptr<Backend>>{
        secret_service_backend((home / ".torvane").string()), file_backend(default_key_file())});
  }
  return g_default;
}

void set_default_store(std::shared_ptr<Store> store) {
  std::lock_guard lock(g_store_mu);
  g_override = std::move(store);
}

}  // namespace secret_store
