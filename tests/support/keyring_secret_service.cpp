// Runs only inside tests/support/with_keyring.sh, which provides a private
// session bus with an unlocked gnome-keyring-daemon.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <set>

#include "config_fixture.h"
#include "support/secret_store.h"

namespace ss = secret_store;

namespace {

// Gives the failure message in SetUp something to print even without a bus: a std::string must not
// be built from the null pointer that getenv returns for an unset variable.
std::string bus_address() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a ? a : "(unset)";
}

// Every test needs the Secret Service: without it, say so and fail.
class KeyringTest : public ConfigTest {
 protected:
  // Replaces the base SetUp without calling it, so the store the base class would build is never
  // made here; load() and save() pick up this one through the same field. A failed ASSERT leaves
  // SetUp at once, and the test body is then skipped. The inherited TearDown still unsets the
  // default store.
  void SetUp() override {
    ASSERT_NE(std::getenv("TORVANE_KEYRING_FIXTURE"), nullptr)
        << "Run this program through tests/support/with_keyring.sh: it needs a Secret Service of its own.";
    // The settings folder's path serves as the profile. The tests hand the same string to
    // keyring_ids, so the two spellings must match exactly or the search finds nothing.
    service = ss::secret_service_backend((home.path() / ".torvane").string());
    ASSERT_TRUE(service->available())
        << "No Secret Service answered on the session bus " << bus_address();
    file = ss::file_backend(key_file());
    // The keyring stands first: with both back-ends at hand, the tests expect new secrets to go
    // there and no key file to appear.
    store = std::make_shared<ss::Store>(std::vector<std::shared_ptr<ss::Backend>>{service, file});
    ss::set_default_store(store);
  }

  // The back-ends are also kept singly, so that a test can call the keyring directly or build a
  // store from the file back-end alone.
  std::shared_ptr<ss::Backend> service;
  std::shared_ptr<ss::Backend> file;
};

// Four secrets in the three places settings can hold them: at the top level, in a list entry and
// under a named site. Each value is distinct, so a search of the files or a wrong lookup points to
// one of them. The site password has a non-ASCII letter, which JSON may write raw or escaped.
Json settings_with_secrets() {
  Json j = cm::defaults();
  j["openai_api_key"] = "sk-keyring-openai-0001";
  j["gemini_api_key"] = "AIza-keyring-gemini-0002";
  j["cf_workers_extra"] = {
      {{"label", "b"}, {"url", "https://b"}, {"secret", "cf-keyring-extra-0003"}}};
  j["sites"] = {
      {"Blog",
       {{"wp_site_url", "https://blog.example"}, {"wp_app_password", "wp k\u00e9yring 0004"}}}};
  j["active_site"] = "Blog";
  return j;
}

// The ids of every item the keyring holds for a settings folder, read
// straight from the Secret Service.
std::set<std::string> keyring_ids(const std::string& profile) {
  // The attribute list ends at the entry with the null name. The search below gives only the
  // profile, so items match whatever their id.
  static const SecretSchema schema = {"org.torvane.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {{"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError* err = nullptr;
  // Without SECRET_SEARCH_ALL the service would return one match at most. The attribute pairs are
  // variadic and must end with a null pointer.
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &err, "profile",
                                             profile.c_str(), nullptr);
  std::set<std::string> ids;
  if (err) {
    // ADD_FAILURE records the error and goes on, since the ASSERT macros cannot be used in a
    // function that returns a value. The caller gets an empty set, but the test has failed
    // already.
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return ids;
  }
  for (GList* l = items; l; l = l->next) {
    // The table is a reference of our own, to be released on each round. The id belongs to the
    // table, so it is copied into the set before the release.
    GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
    if (const auto* id = static_cast<const char*>(g_hash_table_lookup(attrs, "id"))) ids.insert(id);
    g_hash_table_unref(attrs);
  }
  // The caller owns the list and one reference to each item in it; both go here.
  g_list_free_full(items, g_object_unref);
  return ids;
}

// Takes what follows the last colon: "torvane-secret:v1:secret-service:ab12" gives "ab12". Text
// without a colon comes back whole, since npos + 1 wraps to 0.
std::string id_of(const std::string& ref) { return ref.substr(ref.rfind(':') + 1); }

// Searches raw bytes rather than parsed JSON, and every regular file at any depth, so a secret
// left in a backup or a temporary file is found as well.
bool holds(const fs::path& root, const std::string& needle) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST_F(KeyringTest, StoresLooksUpAndForgets) {
  // A two-byte and a four-byte UTF-8 character, to show that the value returns byte for byte.
  const std::string value = "v\u00e4lue \U0001F511";
  std::string id = service->put("Torvane test", value);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(service->get(id), value);
  EXPECT_EQ(ss::secret_service_backend("another profile")->get(id), value) << "found by id alone";
  EXPECT_TRUE(service->remove(id));
  EXPECT_EQ(service->get(id), std::nullopt);
  // An id of the right length that names no item and a text of another shape both read as absent,
  // not as an error.
  EXPECT_EQ(service->get("ffffffffffffffffffffffffffffffff"), std::nullopt);
  EXPECT_EQ(service->get("not-an-id"), std::nullopt);
}

TEST_F(KeyringTest, SettingsSecretsGoToTheKeyring) {
  cm::Config c(settings_with_secrets());
  save(c);
  Json on_disk = read_json(dir() / "config.json");
  for (const std::string& ref : {on_disk["openai_api_key"].get<std::string>(),
                                 on_disk["cf_workers_extra"][0]["secret"].get<std::string>(),
                                 on_disk["sites"]["Blog"]["wp_app_password"].get<std::string>()}) {
    EXPECT_TRUE(ref.starts_with("torvane-secret:v1:secret-service:")) << ref;
  }
  // The password's tail, as raw UTF-8 and JSON's escape both write it; a bare
  // "0004" also turns up by chance in the random ids of the references.
  for (const char* s : {"sk-keyring-openai-0001", "AIza-keyring-gemini-0002",
                        "cf-keyring-extra-0003", "yring 0004"}) {
    EXPECT_FALSE(holds(dir(), s)) << s;
  }
  EXPECT_FALSE(fs::exists(key_file())) << "the file back-end was not needed";

  cm::Config loaded = load();
  EXPECT_EQ(loaded.snapshot(), c.snapshot());
  save(loaded);
  // The references are compared as text. A secret stored anew would get another random id, so
  // equal files mean that the second save made no new items.
  EXPECT_EQ(read_json(dir() / "config.json"), on_disk)
      << "unchanged values keep their keyring items";
}

TEST_F(KeyringTest, AStartWithoutTheKeyringKeepsTheReferences) {
  cm::Config c(settings_with_secrets());
  save(c);
  const Json first = read_json(dir() / "config.json");

  // Stands for a start where the keyring is missing: this store has no back-end for the references
  // in the file.
  auto file_only = std::make_shared<ss::Store>(std::vector<std::shared_ptr<ss::Backend>>{file});
  cm::LoadOptions lo = load_opts();
  lo.secrets = file_only;
  cm::Config blind = cm::load_config(lo);
  // An unresolved secret reads as empty. The save below must still tell it from a value the user
  // cleared, and write the old reference back.
  EXPECT_EQ(blind.get_string("openai_api_key"), "");
  blind.set("serper_api_key", "serper-typed-without-keyring");
  cm::SaveOptions so = save_opts();
  // The save needs the same limited store as the load; the one from save_opts() would put the new
  // key into the keyring.
  so.secrets = file_only;
  cm::save_config(blind, so);
  Json second = read_json(dir() / "config.json");
  EXPECT_EQ(second["openai_api_key"], first["openai_api_key"]);
  EXPECT_EQ(second["sites"], first["sites"]);
  EXPECT_TRUE(second["serper_api_key"].get<std::string>().starts_with("torvane-secret:v1:file:"));

  // Back with the keyring: everything resolves, the file-kept value too.
  cm::Config back = load();
  EXPECT_EQ(back.get_string("openai_api_key"), "sk-keyring-openai-0001");
  EXPECT_EQ(back.get("sites")["Blog"]["wp_app_password"], "wp k\u00e9yring 0004");
  EXPECT_EQ(back.get_string("serper_api_key"), "serper-typed-without-keyring");
}

// A save the disk cannot take leaves no keyring item behind: the items it
// made for new values are deleted, the ones the files name stay.
TEST_F(KeyringTest, AFailedSaveLeavesNoItemOfItsOwn) {
  const std::string profile = (home.path() / ".torvane").string();
  cm::Config c(settings_with_secrets());
  save(c);
  // The second save leaves a backup beside the settings file, so the comparison of the folder
  // covers both.
  save(c);
  const auto items_before = keyring_ids(profile);
  const auto files_before = folder_state(dir());
  // One value is new and one replaces a saved value. Undoing the save has to delete both new
  // items, yet keep the old openai item that the files still name.
  c.set("serper_api_key", "serper-keyring-failed-0005");
  c.set("openai_api_key", "sk-keyring-failed-0006");
  {
    // Half the present size lets the write begin and then fail partway. The block ends before the
    // last save, which needs the limit lifted.
    const FileSizeLimit full(fs::file_size(dir() / "config.json") / 2);
    EXPECT_THROW(save(c), cm::ConfigError);
  }
  EXPECT_EQ(keyring_ids(profile), items_before);
  EXPECT_EQ(folder_state(dir()), files_before);
  save(c);
  EXPECT_EQ(load().get_string("serper_api_key"), "serper-keyring-failed-0005");
}

TEST_F(KeyringTest, DefaultStorePrefersTheKeyring) {
  // Unsets the store from SetUp, so that default_store() has to come up with one by itself.
  ss::set_default_store(nullptr);
  auto def = ss::default_store();
  EXPECT_EQ(def->writer_name(), "secret-service");
  std::string ref = def->protect("Torvane test", "x-default");
  EXPECT_TRUE(ref.starts_with("torvane-secret:v1:secret-service:")) << ref;
  EXPECT_EQ(def->resolve(ref), "x-default");
  def->forget(ref);
  EXPECT_EQ(def->resolve(ref), std::nullopt);
}

TEST_F(KeyringTest, ReplacedAndRemovedSecretsLeaveTheKeyring) {
  const std::string profile = (home.path() / ".torvane").string();
  cm::Config c(settings_with_secrets());
  save(c);
  // refs[i] belongs to save i + 1: refs[0] is the first key and refs[5] is
  // "sk-keyring-replaced-5". After the six saves config.json names refs[5], the first backup
  // refs[4] and the second refs[3].
  std::vector<std::string> refs = {read_json(dir() / "config.json")["openai_api_key"]};
  for (int i = 1; i <= 5; ++i) {
    c.set("openai_api_key", "sk-keyring-replaced-" + std::to_string(i));
    save(c);
    refs.push_back(read_json(dir() / "config.json")["openai_api_key"]);
  }
  // The file and its two backups name the last three values; the older
  // three are gone from the keyring, not merely unnamed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store->resolve(refs[i]), std::nullopt) << i;
  for (int i = 3; i < 6; ++i)
    EXPECT_EQ(store->resolve(refs[i]), "sk-keyring-replaced-" + std::to_string(i)) << i;
  // A set, because the three files name the unchanged secrets repeatedly: twelve references come
  // down to six ids.
  std::set<std::string> expected;
  for (const auto& f : {"config.json", "config.json.bak", "config.json.bak2"}) {
    const Json j = read_json(dir() / f);
    expected.insert(id_of(j["openai_api_key"]));
    expected.insert(id_of(j["gemini_api_key"]));
    expected.insert(id_of(j["cf_workers_extra"][0]["secret"]));
    expected.insert(id_of(j["sites"]["Blog"]["wp_app_password"]));
  }
  EXPECT_EQ(keyring_ids(profile), expected);
  EXPECT_EQ(expected.size(), 6u);  // three openai values, the others unchanged

  // A removed site takes its password along once no copy names it.
  const std::string site_ref = read_json(dir() / "config.json")["sites"]["Blog"]["wp_app_password"];
  c.set("sites", Json::object());
  c.set("active_site", "");
  // Each save moves the old reference one copy further: after the first it is in the backup, after
  // the second in the second backup, after the third in none.
  for (int i = 0; i < 3; ++i) save(c);
  EXPECT_EQ(store->resolve(site_ref), std::nullopt);
  EXPECT_EQ(keyring_ids(profile).count(id_of(site_ref)), 0u);
}

TEST_F(KeyringTest, AReplacementFromAnEarlierRunIsClearedToo) {
  const std::string profile = (home.path() / ".torvane").string();
  {
    cm::Config c(settings_with_secrets());
    save(c);
    c.set("openai_api_key", "sk-keyring-second");
    save(c);
  }
  // After two saves the backup holds the first key's reference; it is read now, before further
  // saves push it out.
  const std::string first = read_json(dir() / "config.json.bak")["openai_api_key"];
  // A new run: only the files tell what the earlier one replaced.
  cm::Config next = load();
  // The first save moves the old reference to the second backup and the next one drops it, which
  // is when its item has to go.
  for (int i = 0; i < 2; ++i) save(next);
  EXPECT_EQ(store->resolve(first), std::nullopt);
  EXPECT_EQ(keyring_ids(profile).count(id_of(first)), 0u);
}
