#pragma once
// Runs tests/publishing/html5_check.py: markup read by an independent HTML5
// parser (python3-html5lib) and checked against the article allow-list.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// One list of findings per markup string: empty when the markup is clean.
inline std::vector<std::vector<std::string>> findings(const std::vector<std::string>& markup) {
  testkit::TempDir dir;
  const auto in = dir.path() / "in.json", out = dir.path() / "out.json",
             log = dir.path() / "log.txt";
  std::ofstream(in, std::ios::binary) << json_io::dump(Json(markup));
  // Debian's interpreter, which python3-html5lib installs into, before any other on the path.
  const std::string python =
      std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  run({python, std::string(TORVANE_SOURCE_DIR) + "/tests/publishing/html5_check.py", in.string(),
       out.string()},
      log);
  std::ifstream o(out);
  return Json::parse(o).get<std::vector<std::vector<std::string>>>();
}

}  // namespace html5_check
