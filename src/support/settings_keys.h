#pragma once
// The one reader of each settings key that more than one place reads: the
// screens that show a key and the runs that use it get the same value from
// it. Every key is read by the rule of its kind, and where it holds nothing
// usable it gets its one default, from the configuration store's table
// (config_manager::default_of, option_default_of):
//   text   a text without the blanks around it; absent, null, a value that
//          is no text, or a blank text: the default.
//   flag   read by the switch rule of support/settings_value.h ("yes", "On",
//          1 are true; "false", "off", "", 0 are false); absent, null, an
//          array or an object: the default. A load repairs the store's
//          switches by the same rule.
//   whole  read by the number rule of support/settings_value.h (a real
//          number is cut toward zero); absent, null or a blank text: the
//          default; anything else is no number and throws SettingError,
//          whose message tells the user which key to correct.
//   real   the same, as a real number; never infinite or NaN.
// The readers take the settings map (Config::snapshot() or a map of that
// shape) or the Config itself, read under its lock without copying the map.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/config_manager.h"
#include "support/errors.h"
#include "support/json_io.h"

namespace settings_keys {

// A stored value that is not what its key holds (a number key holding
// "lots"); the message names the key and says where to correct it.
struct SettingError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// --- top-level keys ------------------------------------------------------------

std::string text(const Json& map, std::string_view key);
bool flag(const Json& map, std::string_view key);
std::int64_t whole(const Json& map, std::string_view key);
double real(const Json& map, std::string_view key);

std::string text(const config_manager::Config& cfg, std::string_view key);
bool flag(const config_manager::Config& cfg, std::string_view key);
std::int64_t whole(const config_manager::Config& cfg, std::string_view key);
double real(const config_manager::Config& cfg, std::string_view key);

// The writing model (openai_model) as a bare id: a menu entry's hint cut
// off (openai_models::strip_hint). A section header stays what it is, and
// the clients refuse it (openai_models::is_section_header).
std::string writing_model(const Json& map);
std::string writing_model(const config_manager::Config& cfg);

// The browser-extension bridge's port (flow_bridge_port). A whole number
// from 1 to 65535 is the port; anything else (absent, 0, -1, 70000, a value
// that is no number) gives config_manager::DEFAULT_BRIDGE_PORT. So the
// start-up, the Settings screen and the Flow image back-end always name the
// same port, and the bridge never starts on a port that cannot exist.
int bridge_port(const Json& map);
int bridge_port(const config_manager::Config& cfg);
// A port as a user types it: blank gives the default; a whole number from 1
// to 65535 is itself; anything else (0, 70000, "http") is no port: nullopt.
std::optional<int> typed_port(std::string_view text);

// The extra Cloudflare Workers (cf_workers_extra): every entry that is a
// map, in order, its label, url and secret read as texts (no text: empty). Entries lacking an
// address or a secret are kept here; the Worker pool leaves them out, the Settings screen shows
// them.
struct WorkerFields {
  std::string label;
  std::string url;
  std::string secret;
};
std::vector<WorkerFields> extra_workers(const Json& map);

// The WebP quality of the images (image_webp_quality), held to 50..100,
// the range the Settings screen offers.
int webp_quality(const Json& map);

// image_concurrency, which no screen writes: nothing when absent, false-like
// (null, 0, false, "") or no whole number (a hand-edited value never costs
// the images). Its default is each image pool's own: the list images and
// the article images size their pools differently.
std::optional<std::int64_t> image_concurrency(const Json& map);

// --- the Custom Writer's options (the "custom_writer" map) ----------------------------

// The options map; an empty map when it is missing or not a map.
Json options(const Json& map);
Json options(const config_manager::Config& cfg);
// Keys of the options map, with the option defaults of the table.
std::string option_text(const Json& options, std::string_view key);
bool option_flag(const Json& options, std::string_view key);
// A count of the options: absent, null, blank or 0 gives the default, so a
// stored 0 means unset; otherwise as whole (throws SettingError).
std::int64_t option_count(const Json& options, std::string_view key);

// The number of SEO terms a run asks for (seo_terms_count), held to
// SEO_TERMS_MIN..SEO_TERMS_MAX. Throws SettingError for a value that is no
// number.
inline constexpr std::int64_t SEO_TERMS_MIN = 5;
inline constexpr std::int64_t SEO_TERMS_MAX = 40;
int seo_terms_count(const Json& options);

}  // namespace settings_keys
