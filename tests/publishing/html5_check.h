#pragma once
// Runs tests/publishing/html5_check.py: markup read by an independent HTML5
// parser (python3-html5lib) and checked against the article allow-list, or
// block markup checked as the block builder's output (with WordPress's own
// block parser beside it where WordPress is installed).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json_io.h"
#include "test_env.h"

extern char** environ;

namespace html5_check {

// Runs a program with standard output and error in files; throws unless it exits with 0.
inline void run(const std::vector<std::string>& args, const std::filesystem::path& out_file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error(args[0] + " could not be started");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(out_file);
    std::stringstream s;
    s << in.rdbuf();
    throw std::runtime_error(args[0] + " failed: " + s.str());
  }
}

inline Json run_json(const std::vector<std::string>& command, const Json& input) {
  testkit::TempDir dir;
  const auto in = dir.path() / "in.json", out = dir.path() / "out.json",
             log = dir.path() / "log.txt";
  std::ofstream(in, std::ios::binary) << json_io::dump(input);
  std::vector<std::string> args = command;
  args.push_back(in.string());
  args.push_back(out.string());
  run(args, log);
  std::ifstream o(out);
  return Json::parse(o);
}

inline std::vector<std::string> html5_check_command() {
  // Debian's interpreter, which python3-html5lib installs into, before any other on the path.
  const std::string python =
      std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  return {python, std::string(TORVANE_SOURCE_DIR) + "/tests/publishing/html5_check.py"};
}

// One list of findings per markup string: empty when the markup is clean.
inline std::vector<std::vector<std::string>> findings(const std::vector<std::string>& markup) {
  return run_json(html5_check_command(), Json(markup)).get<std::vector<std::vector<std::string>>>();
}

// WordPress's own code (TORVANE_WP_CORE, or Debian's wordpress package), when
// it is installed and php runs; "" otherwise.
inline std::string wordpress_core() {
  const char* env = std::getenv("TORVANE_WP_CORE");
  const std::filesystem::path core = env && *env ? env : "/usr/share/wordpress";
  if (!std::filesystem::exists(core / "wp-includes" / "class-wp-block-parser.php")) return {};
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / "php")) return core.string();
  }
  return {};
}

// The block builder's output checked: one list of findings per markup string
// (see html5_check.py --blocks). Where WordPress is installed, its block
// parser gives the delimiters the HTML parser's comments must match, and
// must find no HTML outside blocks and no block but the builder's.
inline std::vector<std::vector<std::string>> block_findings(
    const std::vector<std::string>& markup) {
  static const std::set<std::string> ours = {"core/paragraph", "core/heading", "core/list",
                                             "core/list-item", "core/image",   "core/table",
                                             "core/quote",     "core/html"};
  std::vector<std::vector<std::string>> wordpress(markup.size());
  Json items = Json::array();
  for (const std::string& m : markup) items.push_back({{"markup", m}, {"delimiters", nullptr}});
  if (const std::string core = wordpress_core(); !core.empty()) {
    const Json read = run_json(
        {"php",
         std::string(TORVANE_SOURCE_DIR) + "/tests/publishing/wordpress/block_delimiters.php",
         core},
        Json(markup));
    for (std::size_t i = 0; i < markup.size(); ++i) {
      items[i]["delimiters"] = read[i]["delimiters"];
      for (const auto& loose : read[i]["loose"])
        wordpress[i].push_back("WordPress: HTML outside blocks: " +
                               loose.get<std::string>().substr(0, 80));
      for (const auto& name : read[i]["names"])
        if (!ours.count(name.get<std::string>()))
          wordpress[i].push_back("WordPress: block " + name.get<std::string>());
    }
  }
  std::vector<std::string> command = html5_check_command();
  command.insert(command.begin() + 2, "--blocks");
  auto found = run_json(command, items).get<std::vector<std::vector<std::string>>>();
  for (std::size_t i = 0; i < found.size() && i < wordpress.size(); ++i)
    found[i].insert(found[i].end(), wordpress[i].begin(), wordpress[i].end());
  return found;
}

}  // namespace html5_check
