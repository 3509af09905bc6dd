#include "images/omniroute_image.h"

#include "images/openai_image_client.h"
#include "support/unicode.h"

namespace omniroute_image {

std::string size_for(int width, int height) {
  if (width <= 0 || height <= 0) return "1024x1024";
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string generate_image(std::string_view api_key, std::string_view prompt,
                           const GenerateOptions& o) {
  const std::string model = o.model.empty() ? std::string(DEFAULT_MODEL) : o.model;
  try {
    return openai_image_client::request_image({.base_url = o.base_url,
                                               .api_key = unicode::strip(api_key),
                                               .model = model,
                                               .prompt = std::string(prompt),
                                               .size = size_for(o.width, o.height),
                                               .timeout = o.timeout,
                                               .log = o.log,
                                               .retries = o.retries,
                                               .sleeper = o.sleeper,
                                               .trust_base_host = true,
                                               .service = "The local AI gateway",
                                               .retry_label = "OmniRoute image call"});
  } catch (const openai_image_client::OpenAiImageError& e) {
    throw OmniRouteImageError(e.what());
  }
}

}  // namespace omniroute_image
