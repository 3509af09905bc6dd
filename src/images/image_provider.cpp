#include "images/image_provider.h"

#include "images/cf_image_client.h"
#include "images/cf_worker_pool.h"
#include "images/flow_bridge_server.h"
#include "images/flow_image_client.h"
#include "images/omniroute_image.h"
#include "images/openai_image_client.h"
#include "support/settings_keys.h"
#include "support/unicode.h"

namespace image_provider {

namespace {

std::string text_setting(const config_manager::Config& cfg, std::string_view key) {
  return settings_keys::text(cfg, key);
}

bool direct(const config_manager::Config& cfg) {
  return settings_keys::flag(cfg, "openai_call_direct");
}

}  // namespace

std::string backend(const config_manager::Config& cfg) {
  const std::string b = unicode::lower(text_setting(cfg, "image_provider"));
  if (b == "omniroute" || b == "flow" || b == "openai") return b;
  return "cloudflare";
}

int flow_bridge_port(const config_manager::Config& cfg) { return settings_keys::bridge_port(cfg); }

bool credentials_configured(const config_manager::Config& cfg) {
  try {
    const std::string b = backend(cfg);
    if (b == "flow") return true;  // the bridge always has a port (settings_keys::bridge_port)
    if (b == "openai")
      return !text_setting(cfg, direct(cfg) ? "openai_direct_api_key" : "openai_api_key").empty();
    if (b == "omniroute") return true;  // the local gateway may run without a key
    return !cf_worker_pool::list_workers(cfg).empty();
  } catch (...) {
    return false;
  }
}

std::string missing_credentials_message(const config_manager::Config& cfg) {
  const std::string b = backend(cfg);
  if (b == "flow")
    return "Skipping images: set a valid Flow bridge port in Settings (the extension uses the same "
           "port).";
  if (b == "openai")
    return direct(cfg) ? "Skipping images: no direct OpenAI API key configured in Settings."
                       : "Skipping images: no OpenAI API key configured in Settings.";
  return "Skipping images: no Cloudflare Worker URL/secret set in Settings.";
}

std::string active_model_key(const config_manager::Config& cfg) {
  const std::string b = backend(cfg);
  if (b == "omniroute") {
    std::string m = text_setting(cfg, "omniroute_image_model");
    if (m.empty()) m = text_setting(cfg, "image_model");
    return m.empty() ? std::string(omniroute_image::DEFAULT_MODEL) : m;
  }
  if (b == "flow") return "google-flow";
  if (b == "openai") {
    const std::string m = text_setting(cfg, "openai_image_model");
    return m.empty() ? std::string(openai_image_client::DEFAULT_MODEL) : m;
  }
  const std::string m = text_setting(cfg, "image_model");
  return m.empty() ? std::string(cf_image_client::DEFAULT_MODEL) : m;
}

bool is_paid_model(const config_manager::Config& cfg) {
  const std::string b = backend(cfg);
  if (b == "flow") return false;
  const std::string model = active_model_key(cfg);
  if (b == "openai") {
    const auto* info = openai_image_client::find_model(model);
    return info ? info->paid : true;
  }
  const auto* info = cf_image_client::find_model(model);
  return info ? info->paid : false;
}

std::string generate_image(const config_manager::Config& cfg, std::string_view prompt,
                           const GenerateOptions& o) {
  const std::string b = backend(cfg);
  const auto& size = cf_image_client::preset(text_setting(cfg, "image_size"));
  const int width = o.width > 0 && o.height > 0 ? o.width : size.width;
  const int height = o.width > 0 && o.height > 0 ? o.height : size.height;
  const std::string model = o.model_key.empty() ? active_model_key(cfg) : o.model_key;
  const Services& svc = o.services;
  std::string bytes;
  if (b == "omniroute") {
    bytes = omniroute_image::generate_image(text_setting(cfg, "openai_api_key"), prompt,
                                            {.model = model,
                                             .width = width,
                                             .height = height,
                                             .timeout = o.timeout,
                                             .log = o.log,
                                             .base_url = svc.gateway_base,
                                             .retries = svc.retries,
                                             .sleeper = svc.sleeper});
  } else if (b == "flow") {
    const int port = flow_bridge_port(cfg);
    bytes = flow_image_client::generate_image(prompt, {.aspect_ratio = o.aspect_ratio,
                                                       .is_featured = o.is_featured,
                                                       .timeout = o.timeout,
                                                       .port = port,
                                                       .log = o.log});
  } else if (b == "openai") {
    const bool d = direct(cfg);
    bytes = openai_image_client::generate_image(
        text_setting(cfg, d ? "openai_direct_api_key" : "openai_api_key"), prompt,
        {.model = model,
         .quality = text_setting(cfg, "openai_image_quality"),
         .width = width,
         .height = height,
         .timeout = o.timeout,
         .log = o.log,
         .base_url = d ? svc.openai_direct_base : svc.gateway_base,
         .retries = svc.retries,
         .sleeper = svc.sleeper,
         .through_gateway = !d});
  } else {
    int steps = o.steps;
    if (steps <= 0) steps = static_cast<int>(settings_keys::whole(cfg, "image_steps"));
    if (steps <= 0) {
      const auto* info = cf_image_client::find_model(model);
      steps = model == cf_image_client::DEFAULT_MODEL || !info ? size.steps : info->default_steps;
    }
    bytes = cf_worker_pool::generate_image(cf_worker_pool::list_workers(cfg), prompt,
                                           {.steps = steps,
                                            .model_key = model,
                                            .width = width,
                                            .height = height,
                                            .timeout = o.timeout,
                                            .log = o.log,
                                            .retries = svc.retries,
                                            .sleeper = svc.sleeper});
  }
  if (bytes.empty()) throw ImageProviderError("Image provider returned no image data.");
  return bytes;
}

}  // namespace image_provider
