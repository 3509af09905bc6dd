#pragma once
// A fresh home folder per test, the settings' secrets kept by the file
// back-end under that home, and the load and save diagnostics collected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/config_manager.h"
#include "support/secret_store.h"
#include "test_env.h"

namespace fs = std::filesystem;
namespace cm = config_manager;

// The file system takes no more than `bytes` of any file this process
// writes (as a full disk would), until the object goes.
struct FileSizeLimit {
  rlimit old{};
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small{bytes, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store =
        std::make_shared<secret_store::Store>(std::vector<std::shared_ptr<secret_store::Backend>>{
            secret_store::file_backend(key_file())});
    secret_store::set_default_store(store);
  }
  void TearDown() override { secret_store::set_default_store(nullptr); }

  fs::path key_file() const { return home.path() / "keys" / "secret.key"; }
  fs::path dir() const { return home.path() / ".torvane"; }

  LogCallback logger() {
    return [this](const std::string& line) {
      std::lock_guard lock(log_mu);
      log.push_back(line);
    };
  }
  cm::LoadOptions load_opts() { return {.log = logger(), .secrets = store}; }
  cm::SaveOptions save_opts() { return {.secrets = store, .log = logger()}; }
  cm::Config load() { return cm::load_config(load_opts()); }
  void save(cm::Config& c) { cm::save_config(c, save_opts()); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static Json read_json(const fs::path& p) { return json_io::parse(read(p)); }

  // Name -> (bytes, modification time) of every file below a folder.
  struct FileState {
    std::string bytes;
    fs::file_time_type mtime;
    bool operator==(const FileState&) const = default;
  };
  static std::map<std::string, FileState> folder_state(const fs::path& root) {
    std::map<std::string, FileState> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      out[fs::relative(e.path(), root).string()] = {read(e.path()), fs::last_write_time(e.path())};
    }
    return out;
  }
  // The temporary files of the settings writer in the settings folder.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    if (!fs::exists(dir())) return out;
    for (const auto& e : fs::directory_iterator(dir())) {
      auto n = e.path().filename().string();
      if (n.find(".tmp") != std::string::npos) out.push_back(n);
    }
    return out;
  }
  std::vector<std::string> corrupt_copies() const {
    std::vector<std::string> out;
    if (!fs::exists(dir())) return out;
    for (const auto& e : fs::directory_iterator(dir())) {
      auto n = e.path().filename().string();
      if (n.starts_with("config.json.corrupt-")) out.push_back(n);
    }
    return out;
  }

  testkit::TempHome home;
  std::shared_ptr<secret_store::Store> store;
  std::mutex log_mu;
  std::vector<std::string> log;
};
