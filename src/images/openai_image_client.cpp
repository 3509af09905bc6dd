#include "images/openai_image_client.h"

#include "images/image_answer.h"
#include "images/image_bytes.h"
#include "support/http.h"
#include "support/json_io.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace openai_image_client {

const std::vector<std::pair<std::string, ModelInfo>> MODELS = {
    {"gpt-image-2", {"GPT Image 2 (PAID, newest)", true}},
    {"gpt-image-1.5", {"GPT Image 1.5 (PAID)", true}},
    {"gpt-image-1", {"GPT Image 1 (PAID)", true}},
};

const std::vector<std::pair<std::string, std::string>> QUALITY_LEVELS = {
    {"low", "Low (cheapest, about $0.01 per image)"},
    {"medium", "Medium (about $0.04 per image)"},
    {"high", "High (best, about $0.17 per image)"},
};

const ModelInfo* find_model(std::string_view id) {
  for (const auto& [k, info] : MODELS)
    if (k == id) return &info;
  return nullptr;
}

bool is_quality(std::string_view key) {
  for (const auto& [k, _] : QUALITY_LEVELS)
    if (k == key) return true;
  return false;
}

std::string size_for(int width, int height) {
  if (width > height) return "1536x1024";
  if (height > width) return "1024x1536";
  return "1024x1024";
}

namespace {

std::string error_text(const http::Response& r) {
  auto j = json_io::try_parse(r.body);
  if (j && j->is_object()) {
    const Json e = j->contains("error") ? (*j)["error"] : Json();
    if (e.is_object() && e.contains("message") && e["message"].is_string() &&
        !e["message"].get<std::string>().empty())
      return e["message"].get<std::string>();
    if (e.is_string() && !e.get<std::string>().empty()) return e.get<std::string>();
  }
  return "HTTP " + std::to_string(r.status);
}

std::string scrub(std::string text, std::string_view key) {
  if (key.size() < 4) return text;
  for (std::size_t at; (at = text.find(key)) != std::string::npos;)
    text.replace(at, key.size(), "***");
  return text;
}

std::string fetch_address(const ImagesCall& call, const std::string& url) {
  http::Request req{
      .method = "GET", .url = url, .timeout = call.timeout, .max_body_bytes = MAX_IMAGE_BYTES};
  // Checked on every connection, redirects included: a trusted service may
  // hand out its own files, never another local service's.
  req.allow_destination = call.trust_base_host ? http::own_origin_or_public(call.base_url)
                                               : http::DestinationPolicy(http::public_only);
  try {
    http::Response r = net_retry::call_with_retry(
        [&] {
          http::Response resp = http::send(req);
          if (resp.status >= 500 && resp.status <= 504)
            throw net_retry::RetryableError("HTTP " + std::to_string(resp.status));
          return resp;
        },
        {.retries = call.retries, .what = call.retry_label, .sleeper = call.sleeper});
    if (!r.ok())
      throw OpenAiImageError("Couldn't download the image " + call.service + " made (HTTP " +
                             std::to_string(r.status) + ").");
    return std::move(r.body);
  } catch (const net_retry::RetryableError& e) {
    throw OpenAiImageError("Couldn't download the image " + call.service + " made (" + e.what() +
                           ").");
  } catch (const http::TransportError& e) {
    if (e.kind == http::FailureKind::BlockedDestination)
      throw OpenAiImageError("The image address " + call.service +
                             " returned points into a private network; it was not fetched.");
    if (e.kind == http::FailureKind::TooLarge)
      throw OpenAiImageError("The image " + call.service + " made is larger than an image may be.");
    throw OpenAiImageError("Couldn't download the image " + call.service + " made (" +
                           e.kind_name() + ").");
  }
}

}  // namespace

AnswerPicture read_answer(std::string_view body, std::string_view service_name) {
  const std::string service(service_name);
  const auto answer = image_answer::read(body, {"b64_json", "url"});
  if (!answer || !answer->doc.is_object())
    throw OpenAiImageError(service + " answered with something that is not an images result.");
  const Json& doc = answer->doc;
  const auto data = doc.find("data");
  const bool some = data != doc.end() && data->is_array() && !data->empty();
  const Json& first = some ? (*data)[0] : doc;  // the answer itself names no picture
  auto field = [&](const char* key) -> std::optional<image_answer::Text> {
    if (!some || !first.is_object()) return std::nullopt;
    const auto it = first.find(key);
    return it == first.end() ? std::nullopt : image_answer::text(*answer, *it);
  };
  AnswerPicture out;
  if (const auto b64 = field("b64_json"); b64 && !b64->empty()) {
    auto decoded = image_answer::decode(*b64);
    if (!decoded) throw OpenAiImageError(service + " returned image data that is not base64.");
    out.bytes = std::move(*decoded);
    return out;
  }
  const auto url = field("url");
  const std::string start = url ? image_answer::head(*url, 8) : std::string();
  if (start.empty()) throw OpenAiImageError(service + " returned no image.");
  if (start.starts_with("data:")) {
    auto decoded = image_answer::decode(*url);
    if (!decoded) throw OpenAiImageError(service + " returned a data address that is not base64.");
    out.bytes = std::move(*decoded);
    return out;
  }
  if (url->escaped)
    throw OpenAiImageError(service + " returned an image address that is too long.");
  const std::string address = unicode::strip(url->chars);
  if (!rx::contains(R"(^https?://)", address, rx::I))
    throw OpenAiImageError(service + " returned an image address that is not http(s).");
  out.address = address;
  return out;
}

std::string request_image(const ImagesCall& call) {
  const std::string base = unicode::rstrip_chars(unicode::strip(call.base_url), "/");
  Json body = Json::object();
  body["model"] = call.model;
  body["prompt"] = unicode::sanitize(call.prompt);
  body["n"] = 1;
  if (!call.size.empty()) body["size"] = call.size;
  if (!call.quality.empty()) body["quality"] = call.quality;
  http::Request req{.method = "POST",
                    .url = base + "/images/generations",
                    .headers = {{"Content-Type", "application/json"}},
                    .body = json_io::dump(body),
                    .timeout = call.timeout,
                    .max_body_bytes = MAX_IMAGE_BYTES * 2};  // base64 is a third larger
  if (!call.api_key.empty()) req.headers.push_back({"Authorization", "Bearer " + call.api_key});

  auto exchange = [&]() -> http::Response {
    http::Response r = http::send(req);
    const long s = r.status;
    if (s == 429) throw net_retry::RateLimitError(call.service + " images HTTP 429 (rate limited)");
    if (s == 500 || s == 502 || s == 503 || s == 504)
      throw net_retry::RetryableError(call.service + " images HTTP " + std::to_string(s) +
                                      " (transient)");
    if (s == 200) return r;
    const std::string msg = scrub(error_text(r), call.api_key);
    if (s == 401 || s == 403)
      throw OpenAiImageError(call.service + " refused the API key (HTTP " + std::to_string(s) +
                             "). Check the key in Settings.");
    if (s == 404)
      throw OpenAiImageError(call.service + " has no images route at " + base +
                             " (HTTP 404), or doesn't know the model \"" + call.model + "\".");
    throw OpenAiImageError(call.service + " couldn't make the image (HTTP " + std::to_string(s) +
                           "): " + msg);
  };

  http::Response reply;
  try {
    reply = net_retry::call_with_retry(
        exchange, {.retries = call.retries, .what = call.retry_label, .sleeper = call.sleeper});
  } catch (const OpenAiImageError&) {
    throw;
  } catch (const net_retry::RetryableError& e) {
    throw OpenAiImageError(call.service + " kept returning transient errors: " + e.what());
  } catch (const http::TransportError& e) {
    if (e.kind == http::FailureKind::TooLarge)
      throw OpenAiImageError("The answer of " + call.service + " is larger than an image may be.");
    throw OpenAiImageError("Couldn't reach " + call.service + " (" + e.kind_name() + ").");
  }

  // The answer's text goes as soon as its picture is out of it.
  AnswerPicture picture = read_answer(reply.body, call.service);
  reply = http::Response();
  std::string bytes = std::move(picture.bytes);
  if (!picture.address.empty()) {
    log_line(call.log, "    Downloading the image " + call.service + " made");
    bytes = fetch_address(call, picture.address);
  }
  try {
    image_bytes::check(bytes);
  } catch (const image_bytes::ImageBytesError& e) {
    throw OpenAiImageError(call.service + " returned no usable image: " + e.what());
  }
  return bytes;
}

std::string generate_image(std::string_view api_key, std::string_view prompt,
                           const GenerateOptions& o) {
  const std::string key = unicode::strip(api_key);
  if (key.empty()) throw OpenAiImageError("Add your OpenAI API key in Settings first.");
  const std::string model = o.model.empty() ? std::string(DEFAULT_MODEL) : o.model;
  return request_image({.base_url = o.base_url,
                        .api_key = key,
                        .model = model,
                        .prompt = std::string(prompt),
                        .size = size_for(o.width, o.height),
                        .quality = is_quality(o.quality) ? o.quality : std::string(DEFAULT_QUALITY),
                        .timeout = o.timeout,
                        .log = o.log,
                        .retries = o.retries,
                        .sleeper = o.sleeper,
                        .trust_base_host = o.through_gateway,
                        .service = o.through_gateway ? "The local AI gateway" : "OpenAI"});
}

}  // namespace openai_image_client
