#include "images/cf_image_client.h"

#include <algorithm>

#include "images/image_bytes.h"
#include "support/chat_wire.h"
#include "support/http.h"
#include "support/json_io.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace cf_image_client {

const std::vector<std::pair<std::string, ModelInfo>> MODELS = {
    {"flux-1-schnell", {"FLUX.1 schnell (free, fastest, softest)", 8, 8, false}},
    {"sdxl-base", {"SDXL base 1.0 (free, sharper, negative prompts)", 20, 20, false}},
    {"lucid-origin", {"Leonardo Lucid Origin (PAID, best realism)", 30, 40, true}},
    {"phoenix-1.0", {"Leonardo Phoenix 1.0 (PAID, prompt adherence)", 30, 50, true}},
};

const std::vector<std::pair<std::string, QualityPreset>> IMAGE_QUALITY_PRESETS = {
    {"saver", {4, 1024, 576}},
    {"balanced", {6, 1280, 720}},
    {"quality", {8, 1536, 864}},
};

namespace {
constexpr std::string_view kPlayfulLook =
    "bright playful photograph, cheerful natural colours, candid moment, clean uncluttered "
    "background";
constexpr std::string_view kQuietLook =
    "serene contemplative photograph, soft warm morning light, peaceful setting, gentle muted tones";
constexpr std::string_view kFoodLook =
    "appetising food photography, natural window light, shallow depth of field, rustic surface, "
    "styled but not fussy, overhead or 45-degree angle";
constexpr std::string_view kInteriorLook =
    "interior photograph, soft daylight, wide angle, tidy styled room, warm inviting tones";
}  // namespace

// Keys are tried in this order; the first found in the hints gives the look.
// Text genres (puns, quotes, prayers) get a mood, not a literal picture of text.
const std::vector<std::pair<std::string, std::string>> NICHE_LOOKS = {
    {"puns", std::string(kPlayfulLook)},
    {"jokes", std::string(kPlayfulLook)},
    {"captions",
     "lifestyle photograph, natural light, candid moment, social-media ready composition"},
    {"quotes",
     "calm atmospheric photograph, soft natural light, generous negative space, muted tones"},
    {"prayers", std::string(kQuietLook)},
    {"devotional", std::string(kQuietLook)},
    {"recipe", std::string(kFoodLook)},
    {"food", std::string(kFoodLook)},
    {"decor", std::string(kInteriorLook)},
    {"home", std::string(kInteriorLook)},
    {"tattoo",
     "close-up photograph of tattoo art on skin, soft studio lighting, sharp detail, "
     "neutral background"},
    {"fashion",
     "editorial fashion photograph, natural light, full outfit in frame, clean backdrop"},
    {"travel",
     "travel photograph, golden hour light, wide scenic composition, vivid natural colours"},
    {"fitness",
     "fitness photograph, bright natural light, dynamic movement, clean gym or outdoor setting"},
    {"tips", std::string(DEFAULT_LOOK)},
    {"advice", std::string(DEFAULT_LOOK)},
};

const ModelInfo* find_model(std::string_view key) {
  for (const auto& [k, info] : MODELS)
    if (k == key) return &info;
  return nullptr;
}

const QualityPreset& preset(std::string_view name) {
  for (const auto& [k, p] : IMAGE_QUALITY_PRESETS)
    if (k == name) return p;
  for (const auto& [k, p] : IMAGE_QUALITY_PRESETS)
    if (k == DEFAULT_IMAGE_SIZE) return p;
  return IMAGE_QUALITY_PRESETS.front().second;
}

std::string look_for(const std::vector<std::string>& hints) {
  std::string joined;
  for (std::size_t i = 0; i < hints.size(); ++i) {
    if (i) joined += ' ';
    joined += hints[i];
  }
  const std::string low = unicode::lower(unicode::sanitize(joined));
  for (const auto& [key, look] : NICHE_LOOKS)
    if (low.find(key) != std::string::npos) return look;
  return std::string(DEFAULT_LOOK);
}

std::string look_for(std::initializer_list<std::string_view> hints) {
  std::vector<std::string> v;
  for (std::string_view h : hints) v.emplace_back(h);
  return look_for(v);
}

namespace {

// Words that name a kind of text rather than something a camera can see.
constexpr const char* kTextWords =
    R"(\b(?:puns?|jokes?|one[- ]liners?|captions?|quotes?|quotations|sayings?|messages?|wishes|)"
    R"(texts?|poems?|riddles?|memes?|ideas?|tips?|examples?|lines?|phrases?|names?|)"
    R"(for\s+(?:instagram|facebook|tiktok|twitter|social\s+media|pinterest))\b)";

std::string tidy_spaces(std::string_view s) {
  std::string out = rx::sub(R"(\s+)", " ", s);
  out = rx::sub(R"(\s+([,.;:!?]))", R"(\1)", out);
  out = unicode::strip_chars(unicode::strip(out), " ,;:-\u2013\u2014");
  return unicode::strip(out);
}

// The subject named by a topic or heading, without list numbering, trailing
// punctuation, markup or words that only name a kind of text.
std::string subject_of(std::string_view text) {
  std::string s = unicode::sanitize(text);
  s = rx::sub(R"(<[^>]*>)", " ", s);
  s = rx::sub(R"(^\s*(?:(?:step|part|day|tip)\s+)?\d+\s*[.):\-\u2013\u2014]\s*)", "", s, 0, rx::I);
  s = rx::sub(R"([?!.:;]+\s*$)", "", s);
  std::string stripped = rx::sub(kTextWords, " ", s, 0, rx::I);
  stripped =
      rx::sub(R"(\b(?:about|of|for|with|and|to|the)\s*$)", "", tidy_spaces(stripped), 0, rx::I);
  stripped = tidy_spaces(
      rx::sub(R"(^(?:about|of|for|with|on|to)\s+)", "", tidy_spaces(stripped), 0, rx::I));
  return stripped.empty() ? tidy_spaces(s) : stripped;
}

}  // namespace

std::string build_image_prompt(std::string_view topic, std::string_view facet_name,
                               std::string_view style_hint) {
  // What the picture shows: the topic's subject and the heading's scene,
  // each left out when empty.
  const std::string subject = subject_of(topic);
  const std::string scene = subject_of(facet_name);
  std::vector<std::string> parts;
  if (!subject.empty()) parts.push_back(subject);
  if (!scene.empty() && unicode::lower(scene) != unicode::lower(subject))
    parts.push_back("a scene showing " + unicode::lower(scene));
  std::string prompt =
      parts.empty() ? std::string("A photograph") : "A photograph of: " + unicode::join(parts, ", ");
  const std::string hint = unicode::strip(unicode::sanitize(style_hint));
  prompt += ", ";
  prompt += hint.empty() ? look_for({topic, facet_name}) : hint;
  return prompt;
}

std::string content_type_for(std::string_view bytes) {
  const auto kind = image_bytes::sniff(bytes);
  return std::string(kind ? image_bytes::mime_type(*kind) : "image/jpeg");
}

bool is_allowance_error(std::string_view text) { return chat_wire::is_daily_allowance_error(text); }

std::string refused_secret_message(long status) {
  std::string out(REFUSED_SECRET);
  out.append(" (HTTP ").append(std::to_string(status));
  out.append("). Check the Worker secret in Settings.");
  return out;
}

namespace {

std::string worker_error_text(const http::Response& r) {
  auto j = json_io::try_parse(r.body);
  if (j && j->is_object() && j->contains("error") && json_io::truthy((*j)["error"])) {
    const Json& e = (*j)["error"];
    return e.is_string() ? e.get<std::string>() : e.dump();
  }
  return "Cloudflare Worker error (HTTP " + std::to_string(r.status) + ")";
}

}  // namespace

std::string generate_image(std::string_view worker_url, std::string_view worker_secret,
                           std::string_view prompt, const GenerateOptions& o) {
  const std::string url = unicode::rstrip_chars(unicode::strip(worker_url), "/");
  const std::string secret = unicode::strip(worker_secret);
  if (url.empty() || secret.empty())
    throw CloudflareImageError("Skipping images: no Cloudflare Worker URL/secret set in Settings.");
  const std::string model = o.model_key.empty() ? std::string(DEFAULT_MODEL) : o.model_key;
  const ModelInfo* info = find_model(model);
  if (!info)
    throw CloudflareImageError("Unknown Cloudflare image model \"" + model +
                               "\". Pick one in Settings.");
  int steps = o.steps > 0 ? o.steps : info->default_steps;
  steps = std::clamp(steps, 1, info->max_steps);
  const QualityPreset& size = preset(DEFAULT_IMAGE_SIZE);
  Json body = Json::object();
  body["prompt"] = unicode::sanitize(prompt);
  body["model"] = model;
  body["steps"] = steps;
  body["width"] = o.width > 0 ? o.width : size.width;
  body["height"] = o.height > 0 ? o.height : size.height;
  const http::Request req{.method = "POST",
                          .url = url + "/",
                          .headers = {{"X-Auth-Token", secret},
                                      {"Content-Type", "application/json"},
                                      {"Accept", "image/*, application/json"}},
                          .body = json_io::dump(body),
                          .timeout = o.timeout,
                          .max_body_bytes = MAX_IMAGE_BYTES};

  auto exchange = [&]() -> http::Response {
    http::Response r = http::send(req);
    const long s = r.status;
    if (s == 200) return r;
    // Checked in full, shown cut, the secret never in it.
    const std::string full = worker_error_text(r);
    const std::string msg = chat_wire::error_text(full, secret);
    if (s == 500 && chat_wire::is_worker_settings_error(full))
      throw CloudflareImageError("The Cloudflare Worker isn't set up: " + msg);
    if (chat_wire::is_transient_status(s))
      throw net_retry::RetryableError("Cloudflare Worker HTTP " + std::to_string(s) +
                                      " (transient)");
    if (is_allowance_error(full))
      throw QuotaExhaustedError(
          "Cloudflare's daily Workers AI allowance (10,000 neurons) is used up on this Worker's "
          "account. It resets at 00:00 UTC.");
    if (s == 401 || s == 403) throw CloudflareImageError(refused_secret_message(s));
    if (s == 404)
      throw CloudflareImageError(
          "The Cloudflare Worker has no image route at this address. Check the Worker URL in "
          "Settings, or redeploy it from cloudflare_worker/worker.js.");
    throw CloudflareImageError("Cloudflare Worker image error (HTTP " + std::to_string(s) +
                               "): " + msg);
  };

  http::Response reply;
  try {
    reply = net_retry::call_with_retry(
        exchange,
        {.retries = o.retries, .what = "Cloudflare Worker image generation", .sleeper = o.sleeper});
  } catch (const CloudflareImageError&) {
    throw;
  } catch (const net_retry::RetryableError& e) {
    throw CloudflareImageError(std::string("Cloudflare Worker kept returning transient errors: ") +
                               e.what());
  } catch (const http::TransportError& e) {
    if (e.kind == http::FailureKind::TooLarge)
      throw CloudflareImageError("The Cloudflare Worker's answer is larger than an image may be.");
    throw CloudflareImageError("Couldn't reach the Cloudflare Worker (" + e.kind_name() + ").");
  }
  try {
    image_bytes::check(reply.body);
  } catch (const image_bytes::ImageBytesError& e) {
    throw CloudflareImageError(std::string("The Cloudflare Worker returned no image: ") + e.what());
  }
  log_line(o.log, "    Cloudflare Worker image: " + std::to_string(reply.body.size()) + " bytes");
  return std::move(reply.body);
}

}  // namespace cf_image_client
