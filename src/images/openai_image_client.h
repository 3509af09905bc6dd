#pragma once
// The OpenAI-style images endpoint (POST {base}/images/generations): the
// public OpenAI interface with the user's key, or the same route of the local
// AI gateway. The answer holds base64 data or an address; the data is decoded
// from where it lies in the answer, an address is downloaded through the
// HTTP layer's private-address guard and size cap.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/image_error.h"
#include "support/log.h"
#include "support/net_retry.h"
#include "support/timing.h"

namespace openai_image_client {

// A failed image of the OpenAI-style endpoint.
struct OpenAiImageError : image_error::ImageError {
  using ImageError::ImageError;
};

struct ModelInfo {
  std::string label;
  bool paid = true;
};
extern const std::vector<std::pair<std::string, ModelInfo>> MODELS;
inline constexpr std::string_view DEFAULT_MODEL = "gpt-image-2";
const ModelInfo* find_model(std::string_view id);

// Quality key to menu label, in menu order.
extern const std::vector<std::pair<std::string, std::string>> QUALITY_LEVELS;
inline constexpr std::string_view DEFAULT_QUALITY = "medium";
bool is_quality(std::string_view key);

inline constexpr std::string_view DIRECT_BASE = "https://api.openai.com/v1";
inline constexpr std::string_view GATEWAY_BASE = "http://127.0.0.1:20128/v1";
inline constexpr std::size_t MAX_IMAGE_BYTES = 32u << 20;

// The size the endpoint accepts nearest to the wanted aspect: "1536x1024"
// for landscape, "1024x1536" for portrait, "1024x1024" for square (and 0x0).
std::string size_for(int width, int height);

struct ImagesCall {
  std::string base_url;  // up to and with "/v1"
  std::string api_key;   // sent as a Bearer token; empty sends no Authorization
  std::string model;
  std::string prompt;
  std::string size;     // "1536x1024"; empty leaves it out
  std::string quality;  // empty leaves it out
  double timeout = 180;
  LogCallback log;
  int retries = net_retry::DEFAULT_RETRIES;
  timing::Sleeper sleeper;
  // The host and port of base_url may be fetched even on loopback (the local
  // gateway serves its own files); every other address, and every redirect,
  // goes through the private-address guard.
  bool trust_base_host = false;
  std::string service = "OpenAI";  // the name the messages give the endpoint
  // The name of the client's calls in the retry lines.
  std::string retry_label = "OpenAI image generation";
};

// What an images answer's body holds: the picture's bytes (its base64, in
// "b64_json" or a data address in "url", decoded from where it lies in the
// body: image_answer), or the http(s) address to download them from.
// Throws OpenAiImageError naming `service` for a body that is not an images
// result, holds no image, or holds data that is not base64.
struct AnswerPicture {
  std::string bytes;
  std::string address;
};
AnswerPicture read_answer(std::string_view body, std::string_view service);

// One image through the images-generations route; the bytes are checked
// before they are returned. Throws OpenAiImageError with a sentence for the user;
// the key never appears in it.
std::string request_image(const ImagesCall& call);

struct GenerateOptions {
  std::string model;    // empty: DEFAULT_MODEL
  std::string quality;  // not a quality key: DEFAULT_QUALITY
  int width = 0;
  int height = 0;
  double timeout = 180;
  LogCallback log;
  std::string base_url = std::string(DIRECT_BASE);
  int retries = net_retry::DEFAULT_RETRIES;
  timing::Sleeper sleeper;
  // base_url is the local AI gateway: the messages name it, and an image
  // address on the gateway's own host is fetched, as for the gateway's
  // own back-end.
  bool through_gateway = false;
};

// One image from the OpenAI images endpoint with the user's key.
std::string generate_image(std::string_view api_key, std::string_view prompt,
                           const GenerateOptions& options = {});

}  // namespace openai_image_client
