#pragma once
// The test WordPress of the "wordpress" fixture, as its state file describes
// it (see wordpress/wp_env.sh): nullopt when the tests run without it.
#include <cstdlib>
#include <fstream>
#include <optional>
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

}  // namespace wp_test_site
