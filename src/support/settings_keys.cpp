#include "support/settings_keys.h"

#include <algorithm>
#include <cmath>

#include "support/openai_models.h"
#include "support/settings_value.h"
#include "support/unicode.h"

namespace settings_keys {
namespace {

const Json* member(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

bool blank(const Json& v) {
  return v.is_null() || (v.is_string() && unicode::strip(v.get_ref<const std::string&>()).empty());
}

std::string text_by_rule(const Json* v, const Json& def) {
  if (v && v->is_string()) {
    std::string t = unicode::strip(v->get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  return def.is_string() ? def.get<std::string>() : std::string();
}

bool flag_by_rule(const Json* v, const Json& def) {
  if (v) {
    if (const std::optional<bool> b = settings_value::flag(*v)) return *b;
  }
  return def.is_boolean() && def.get<bool>();
}

[[noreturn]] void not_a_number(std::string_view key, const Json& v, const char* kind) {
  throw SettingError("The setting " + std::string(key) + " (" + json_io::dump(v) + ") is not " +
                     kind + "; correct it in Settings or in the settings file.");
}

std::int64_t whole_by_rule(std::string_view key, const Json* v, const Json& def) {
  if (!v || blank(*v)) return settings_value::whole(def).value_or(0);
  if (const auto n = settings_value::whole(*v)) return *n;
  not_a_number(key, *v, "a whole number");
}

double real_by_rule(std::string_view key, const Json* v, const Json& def) {
  if (!v || blank(*v)) return settings_value::real(def).value_or(0.0);
  if (const auto d = settings_value::real(*v)) return *d;
  not_a_number(key, *v, "a number");
}

}  // namespace

std::string text(const Json& map, std::string_view key) {
  return text_by_rule(member(map, key), config_manager::default_of(key));
}
bool flag(const Json& map, std::string_view key) {
  return flag_by_rule(member(map, key), config_manager::default_of(key));
}
std::int64_t whole(const Json& map, std::string_view key) {
  return whole_by_rule(key, member(map, key), config_manager::default_of(key));
}
double real(const Json& map, std::string_view key) {
  return real_by_rule(key, member(map, key), config_manager::default_of(key));
}

std::string text(const config_manager::Config& cfg, std::string_view key) {
  return cfg.read([&](const Json& map) { return text(map, key); });
}
bool flag(const config_manager::Config& cfg, std::string_view key) {
  return cfg.read([&](const Json& map) { return flag(map, key); });
}
std::int64_t whole(const config_manager::Config& cfg, std::string_view key) {
  return cfg.read([&](const Json& map) { return whole(map, key); });
}
double real(const config_manager::Config& cfg, std::string_view key) {
  return cfg.read([&](const Json& map) { return real(map, key); });
}

std::string writing_model(const Json& map) {
  return openai_models::strip_hint(text(map, "openai_model"));
}
std::string writing_model(const config_manager::Config& cfg) {
  return cfg.read([](const Json& map) { return writing_model(map); });
}

int bridge_port(const Json& map) {
  const Json* v = member(map, "flow_bridge_port");
  const std::optional<std::int64_t> n = v ? settings_value::whole(*v) : std::nullopt;
  return n && *n >= 1 && *n <= 65535 ? static_cast<int>(*n) : config_manager::DEFAULT_BRIDGE_PORT;
}
int bridge_port(const config_manager::Config& cfg) {
  return cfg.read([](const Json& map) { return bridge_port(map); });
}

std::optional<int> typed_port(std::string_view text) {
  if (unicode::strip(text).empty()) return config_manager::DEFAULT_BRIDGE_PORT;
  const std::optional<std::int64_t> n = settings_value::whole(text);
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return static_cast<int>(*n);
}

std::vector<WorkerFields> extra_workers(const Json& map) {
  std::vector<WorkerFields> out;
  const Json* list = member(map, "cf_workers_extra");
  if (!list || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    const Json none;
    out.push_back({text_by_rule(member(e, "label"), none), text_by_rule(member(e, "url"), none),
                   text_by_rule(member(e, "secret"), none)});
  }
  return out;
}

int webp_quality(const Json& map) {
  return static_cast<int>(std::clamp<std::int64_t>(whole(map, "image_webp_quality"), 50, 100));
}

std::optional<std::int64_t> image_concurrency(const Json& map) {
  const Json* v = member(map, "image_concurrency");
  if (!v || !json_io::truthy(*v)) return std::nullopt;
  return settings_value::whole(*v);
}

Json options(const Json& map) {
  const Json* cw = member(map, "custom_writer");
  return cw && cw->is_object() ? *cw : Json::object();
}
Json options(const config_manager::Config& cfg) {
  return cfg.read([](const Json& map) { return options(map); });
}

std::string option_text(const Json& options, std::string_view key) {
  return text_by_rule(member(options, key), config_manager::option_default_of(key));
}
bool option_flag(const Json& options, std::string_view key) {
  return flag_by_rule(member(options, key), config_manager::option_default_of(key));
}
std::int64_t option_count(const Json& options, std::string_view key) {
  const Json& def = config_manager::option_default_of(key);
  const std::int64_t n = whole_by_rule(key, member(options, key), def);
  return n == 0 ? settings_value::whole(def).value_or(0) : n;
}

int seo_terms_count(const Json& options) {
  return static_cast<int>(
      std::clamp(option_count(options, "seo_terms_count"), SEO_TERMS_MIN, SEO_TERMS_MAX));
}

}  // namespace settings_keys
