#pragma once
// The one image entry point: the back-end named by the setting
// "image_provider" makes the image ("cloudflare" the Worker failover pool,
// "omniroute" the local AI gateway, "openai" the OpenAI-style endpoint,
// "flow" the browser extension through the local bridge), plus the side
// queries the screens and image steps ask about the selected back-end.
#include <string>
#include <string_view>

#include "images/image_error.h"
#include "support/config_manager.h"
#include "support/log.h"
#include "support/net_retry.h"
#include "support/timing.h"

namespace image_provider {

// The entry point's own check of a back-end's result.
struct ImageProviderError : image_error::ImageError {
  using ImageError::ImageError;
};

// Where the HTTP back-ends are reached, and how they wait (tests replace these).
struct Services {
  std::string openai_direct_base = "https://api.openai.com/v1";
  std::string gateway_base = "http://127.0.0.1:20128/v1";  // the local AI gateway
  int retries = net_retry::DEFAULT_RETRIES;
  timing::Sleeper sleeper;  // empty: the real sleep
};

struct GenerateOptions {
  int steps = 0;          // 0: the setting, else the preset's or the model's steps
  std::string model_key;  // empty: the setting of the selected back-end
  int width = 0;          // 0 (either): the Cloudflare quality preset's size
  int height = 0;
  double timeout = 180;
  LogCallback log;
  std::string aspect_ratio = "16:9";  // the Flow bridge only
  bool is_featured = false;           // the Flow bridge only
  Services services;
};

// "cloudflare", "omniroute", "flow" or "openai": the setting trimmed and
// lower-cased; blank and unknown values mean "cloudflare".
std::string backend(const config_manager::Config& cfg);

// The image bytes from the selected back-end. Throws the Cloudflare
// QuotaExhaustedError when the allowance is spent or every Worker failed, the
// back-end's own error otherwise (cf_image_client::CloudflareImageError,
// openai_image_client::OpenAiImageError, omniroute_image::OmniRouteImageError,
// flow_image_client::FlowImageError, flow_bridge_server::FlowBridgeError),
// and ImageProviderError when a back-end hands back no bytes.
std::string generate_image(const config_manager::Config& cfg, std::string_view prompt,
                           const GenerateOptions& options = {});

// True when the selected back-end has what it needs to run. Raises nothing.
bool credentials_configured(const config_manager::Config& cfg);
// The sentence that says why images are skipped for the selected back-end.
std::string missing_credentials_message(const config_manager::Config& cfg);
// The image model id in effect for the selected back-end.
std::string active_model_key(const config_manager::Config& cfg);
// Whether the active image model is billed per image.
bool is_paid_model(const config_manager::Config& cfg);
// The Flow bridge port of the settings, as the bridge was started on it
// (settings_keys::bridge_port: a value that is no port gives 8765).
int flow_bridge_port(const config_manager::Config& cfg);

}  // namespace image_provider
