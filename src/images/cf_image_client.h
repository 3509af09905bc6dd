#pragma once
// The image route of the user's Cloudflare Worker (Workers AI image models),
// the model and quality tables the Settings screen lists, the rule-based
// photographic prompt with its niche looks, and the content type of image
// bytes. The failover over several Workers is cf_worker_pool's.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/image_error.h"
#include "support/log.h"
#include "support/net_retry.h"
#include "support/timing.h"

namespace cf_image_client {

// A failed image of the Cloudflare Worker route: the Worker unreachable, kept
// failing after retries, refused the request or returned no image.
struct CloudflareImageError : image_error::ImageError {
  using ImageError::ImageError;
};

// The Workers AI daily allowance is used up, or every configured Worker
// failed for this image. Callers stop making further images on it, and say
// why with the cause: only Allowance is the spent daily allowance.
struct QuotaExhaustedError : CloudflareImageError {
  using CloudflareImageError::CloudflareImageError;
  enum class Cause {
    Allowance,      // every Worker said its allowance is spent
    RefusedSecret,  // the last Worker asked refused its secret
    Failed,         // any other failure of the last Worker asked
  };
  Cause cause = Cause::Allowance;
};

struct ModelInfo {
  std::string label;
  int default_steps = 0;
  int max_steps = 0;
  bool paid = false;
};
// Workers AI image models by this system's key, in menu order.
extern const std::vector<std::pair<std::string, ModelInfo>> MODELS;
inline constexpr std::string_view DEFAULT_MODEL = "flux-1-schnell";
// The model's entry, or nullptr.
const ModelInfo* find_model(std::string_view key);

struct QualityPreset {
  int steps = 0;
  int width = 0;
  int height = 0;
};
// Quality presets by name, in menu order.
extern const std::vector<std::pair<std::string, QualityPreset>> IMAGE_QUALITY_PRESETS;
inline constexpr std::string_view DEFAULT_IMAGE_SIZE = "balanced";
// The preset of that name, else the default preset.
const QualityPreset& preset(std::string_view name);

// The neutral look that ends a prompt whose topic has no niche of its own.
inline constexpr std::string_view DEFAULT_LOOK =
    "photorealistic photograph, natural lighting, sharp focus, high detail, shot on DSLR, 50mm lens";
// The niche looks (key, look phrase), in the order they are tried.
extern const std::vector<std::pair<std::string, std::string>> NICHE_LOOKS;

// The look of the first niche key found (plain containment) in the hints
// joined by single blanks and lower-cased; DEFAULT_LOOK when none is found.
std::string look_for(std::initializer_list<std::string_view> hints);
std::string look_for(const std::vector<std::string>& hints);

// A short literal photographic prompt made by rules: "A photograph of: " the
// topic, the heading turned into a scene that can be photographed, then ", "
// and the trimmed style hint, or the niche look of topic and heading.
std::string build_image_prompt(std::string_view topic, std::string_view facet_name = "",
                               std::string_view style_hint = "");

// The content type the bytes themselves name: "image/png", "image/webp",
// "image/gif", else "image/jpeg" (JPEG, unknown data and empty input).
std::string content_type_for(std::string_view bytes);

inline constexpr double DEFAULT_TIMEOUT = 180;             // seconds, one image request
inline constexpr std::size_t MAX_IMAGE_BYTES = 32u << 20;  // the largest answer read

struct GenerateOptions {
  int steps = 0;          // 0: the model's default steps
  std::string model_key;  // empty: DEFAULT_MODEL
  int width = 0;          // 0: the default preset's size
  int height = 0;
  double timeout = DEFAULT_TIMEOUT;
  LogCallback log;
  int retries = net_retry::DEFAULT_RETRIES;  // attempts on transient failures
  timing::Sleeper sleeper;                   // empty: the real sleep
};

// One image from one Worker: POST to the Worker's address with the secret in
// the "X-Auth-Token" header; the answer is the image bytes, checked before
// they are returned. Throws QuotaExhaustedError when the Worker reports the
// daily allowance used up, CloudflareImageError for every other failure. Neither the
// secret nor anything but the Worker's own answer appears in a message.
std::string generate_image(std::string_view worker_url, std::string_view worker_secret,
                           std::string_view prompt, const GenerateOptions& options = {});

// The sentence of a Worker that refused its secret (HTTP 401 or 403), which
// starts with REFUSED_SECRET.
inline constexpr std::string_view REFUSED_SECRET = "The Cloudflare Worker refused the secret";
std::string refused_secret_message(long status);

// True when a Worker's error text is Workers AI's daily-allowance error.
bool is_allowance_error(std::string_view text);

}  // namespace cf_image_client
