#pragma once
// The per-user protected storage of secrets. A stored secret is named in the
// settings file by a reference text:
//   "torvane-secret:v1:<back-end>:<body>"
// The Secret Service back-end (libsecret) keeps the value in the user's
// keyring and the body is the item's random id. The file back-end, used where
// no Secret Service answers, keeps no store of its own: the body is the value
// sealed with libsodium's secretbox under a key held in a file that only the
// user may read, outside the settings folders, so that copying the settings
// folder copies no secret.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace secret_store {

struct SecretStoreError : TorvaneError {
  using TorvaneError::TorvaneError;
};

inline constexpr std::string_view REF_PREFIX = "torvane-secret:v1:";

class Backend {
 public:
  virtual ~Backend() = default;
  // The name written into references ("secret-service", "file").
  virtual std::string name() const = 0;
  // Whether the back-end can take values now (probed once, then remembered).
  virtual bool available() = 0;
  // Stores the value and returns the reference body. label names the value
  // for a person looking at the keyring. Throws SecretStoreError.
  virtual std::string put(const std::string& label, const std::string& value) = 0;
  // The value a body stands for; nullopt when it cannot be had now.
  virtual std::optional<std::string> get(const std::string& body) = 0;
  // Forgets a stored value; false when it could not.
  virtual bool remove(const std::string& body) = 0;
};

// The Secret Service on the session bus. profile is stored with every item
// (the settings folder), so the items of one profile can be told apart.
std::shared_ptr<Backend> secret_service_backend(std::string profile);
// The sealed-value back-end with its key in key_file (created on first use,
// readable by the user alone).
std::shared_ptr<Backend> file_backend(std::filesystem::path key_file);
// home/.local/share/torvane/secret.key: outside .torvane and .brenmoor_writer.
std::filesystem::path default_key_file();

bool is_reference(std::string_view text);

// Back-ends tried in order: new values go to the first one that is available
// and takes them; a reference is resolved by the back-end it names.
class Store {
 public:
  explicit Store(std::vector<std::shared_ptr<Backend>> backends);
  // The reference text of the stored value. Throws SecretStoreError when no
  // back-end takes it.
  std::string protect(const std::string& label, const std::string& value);
  // The value a reference stands for; nullopt when it is no reference or
  // cannot be resolved now (no such back-end, locked keyring, other key).
  std::optional<std::string> resolve(std::string_view reference);
  // Forgets the value behind a reference (best effort).
  void forget(std::string_view reference);
  // The name of the back-end new values go to ("" when none is available) (tests).
  std::string writer_name();

 private:
  std::vector<std::shared_ptr<Backend>> backends_;
};

// The store the settings use: the Secret Service when one answers, else the
// file back-end. set_default_store replaces it (tests; empty restores).
std::shared_ptr<Store> default_store();
void set_default_store(std::shared_ptr<Store> store);

}  // namespace secret_store
