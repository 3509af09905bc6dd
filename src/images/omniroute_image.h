#pragma once
// The local AI gateway's image route: the OpenAI-style images request sent to
// the gateway on this machine with the gateway key, for the gateway's image
// models ("pollinations/flux" and the like).
#include <string>
#include <string_view>

#include "images/image_error.h"
#include "support/log.h"
#include "support/net_retry.h"
#include "support/timing.h"

namespace omniroute_image {

struct OmniRouteImageError : image_error::ImageError {
  using ImageError::ImageError;
};

inline constexpr std::string_view DEFAULT_MODEL = "pollinations/flux";
inline constexpr std::string_view DEFAULT_BASE = "http://127.0.0.1:20128/v1";

struct GenerateOptions {
  std::string model;  // empty: DEFAULT_MODEL
  int width = 0;
  int height = 0;
  double timeout = 180;
  LogCallback log;
  std::string base_url = std::string(DEFAULT_BASE);
  int retries = net_retry::DEFAULT_RETRIES;
  timing::Sleeper sleeper;
};

// The gateway accepts any "WxH" size; 0 asks for 1024x1024.
std::string size_for(int width, int height);

// One image from the gateway; the key may be empty (a gateway without keys).
// Throws OmniRouteImageError with a sentence for the user.
std::string generate_image(std::string_view api_key, std::string_view prompt,
                           const GenerateOptions& options = {});

}  // namespace omniroute_image
