#pragma once
// The test WordPress of the "wordpress" fixture, as its state file describes
// it (see wordpress/wp_env.sh): nullopt when the tests run without it.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "support/json_io.h"

#ifndef TORVANE_WP_STATE_FILE
#define TORVANE_WP_STATE_FILE ""
#endif

namespace wp_test_site {

inline std::optional<Json> load_state() {
  const char* env = std::getenv("TORVANE_WP_STATE");
  const std::string path = env && *env ? env : TORVANE_WP_STATE_FILE;
  if (path.empty()) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  Json j = Json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// A word that no other test run has put on the shared test site: this
// process's id and a random number, in letters and digits only, so it can
// stand in titles, slugs and file names.
inline std::string unique_tag() {
  static std::mt19937_64 gen{std::random_device{}()};
  std::ostringstream s;
  s << std::hex << ::getpid() << "t" << (gen() & 0xffffffffULL);
  return s.str();
}

}  // namespace wp_test_site
