#pragma once
// Varnisk's chat client: the one place through which a prompt reaches a
// hosted text model. `chat` routes by the model id's prefix to Gemini,
// Anthropic, the user's Cloudflare Worker or the OpenAI-compatible chat
// completions interface (the local gateway, or OpenAI itself in direct mode).
// Beside it: the style-prompt toggles, the image-prompt writers and the
// section writers of product-roundup articles.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/config_manager.h"
#include "support/errors.h"
#include "support/http.h"
#include "support/timing.h"

namespace openai_client {

// ---------------------------------------------------------------------------
// Chat entry, routing and credentials

// The local gateway's chat completions endpoint.
inline constexpr std::string_view OPENAI_ENDPOINT = "http://127.0.0.1:20128/v1/chat/completions";
// OpenAI's own chat completions endpoint (direct mode).
inline constexpr std::string_view DIRECT_ENDPOINT = "https://api.openai.com/v1/chat/completions";
inline constexpr std::string_view GEMINI_BASE = "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::string_view ANTHROPIC_BASE = "https://api.anthropic.com/v1";

// The formatting rules appended to user prompts: a blank line, then seven lines.
extern const std::string FORMAT_RULES;

// The chat client's failure, with one sentence for the user.
struct ChatError : TorvaneError {
  using TorvaneError::TorvaneError;
};

struct Credentials {
  std::string gemini_api_key;
  std::string anthropic_api_key;
  std::string cf_worker_url;
  std::string cf_worker_secret;
  std::int64_t openai_max_tokens_floor = 0;  // raises reasoning-model budgets only
  bool openai_call_direct = false;
  std::string openai_direct_api_key;
};

// The credentials the settings hold now (the keys' one readers,
// support/settings_keys.h): what start-up and every Settings save store.
Credentials credentials_of(const config_manager::Config& cfg);

// Stores the values (texts trimmed), replacing what an earlier call stored.
// Start-up and every Settings save call it; it runs on the Tk thread while
// chat calls read the state on workers, under one short lock.
void set_credentials(const Credentials& creds);
// A copy of what is stored now.
Credentials credentials();

// Where the calls go and how they wait. The defaults are the real services;
// tests point them at local fakes.
struct Environment {
  std::string openai_endpoint = std::string(OPENAI_ENDPOINT);
  std::string direct_endpoint = std::string(DIRECT_ENDPOINT);
  std::string gemini_base = std::string(GEMINI_BASE);
  std::string anthropic_base = std::string(ANTHROPIC_BASE);
  double timeout = 600;     // seconds per post
  timing::Sleeper sleeper;  // empty: the real sleep
  timing::Clock clock;      // empty: the real clock (the year of the SEO title)
};
void set_environment(Environment env);  // tests
Environment environment();

struct ChatOptions {
  std::int64_t max_tokens = 700;
  double temperature = 0.85;
  bool apply_format_rules = true;  // append FORMAT_RULES to the user prompt
};

// One chat request; the model's text (possibly empty). Raises ChatError for
// reported failures, and before any request for a model that is a section
// header of the model menu (openai_models::NOT_A_MODEL); a transport failure that outlasted the
// retries passes through as http::TransportError.
std::string chat(std::string_view api_key, std::string_view model, std::string_view system_prompt,
                 std::string_view user_prompt, const ChatOptions& options = {});

// "gemini", "anthropic", "cloudflare" or "openai", by the lower-cased id's prefix.
std::string provider_for(std::string_view model);

// The four back-ends; `chat` picks one. The prompt already holds the rules.
std::string chat_openai(std::string_view api_key, std::string_view model,
                        std::string_view system_prompt, std::string_view full_prompt,
                        std::int64_t max_tokens, double temperature);
std::string chat_gemini(std::string_view model, std::string_view system_prompt,
                        std::string_view full_prompt, std::int64_t max_tokens, double temperature);
std::string chat_anthropic(std::string_view model, std::string_view system_prompt,
                           std::string_view full_prompt, std::int64_t max_tokens,
                           double temperature);
std::string chat_cloudflare(std::string_view model, std::string_view system_prompt,
                            std::string_view full_prompt, std::int64_t max_tokens,
                            double temperature);

// ---------------------------------------------------------------------------
// Style-prompt toggles

// Preset name -> tone sentence, in menu order. The first adds nothing.
extern const std::vector<std::pair<std::string, std::string>> VOICE_PRESETS;
extern const std::vector<std::string> AI_CLICHE_WORDS;
// Worn-out phrases, one comma-separated text, inserted whole into list prompts.
extern const std::string BANNED_LIST_PHRASES;

struct StyleOptions {
  std::string voice_preset;
  bool nuke_ai_words = false;
  bool enable_literary_devices = false;
};

// The user's style prompt with the chosen toggles, parts separated by a blank line.
std::string build_effective_style_prompt(std::string_view base_style_prompt,
                                         const StyleOptions& options = {});

// ---------------------------------------------------------------------------
// Image-prompt writers

inline constexpr std::string_view IMAGE_PROMPT_SYSTEM =
    "You write detailed, visually specific image-generation prompts and follow user instructions "
    "closely.";
// The longest model-written prompt that is still used (characters).
inline constexpr std::size_t MAX_IMAGE_PROMPT_CHARS = 1400;

// The model that writes image prompts, or nullopt for rule-based prompts.
std::optional<std::string> image_prompt_model(const config_manager::Config& cfg);

struct ImagePromptOptions {
  std::string facet_name;                 // the picture's heading; empty: the whole article
  std::vector<std::string> sample_items;  // real lines of the section (idea mode only)
  std::string style_hint;
  std::string extra_instructions;  // the user's image instructions
  bool pinterest_mode = false;
};

// One prompt written by the model, or the rule-based prompt when the reply
// is unusable. A failed chat call raises.
std::string generate_image_prompt(std::string_view api_key, std::string_view model,
                                  std::string_view topic, const ImagePromptOptions& options = {});

// One picture of the batch writer.
struct SectionRecord {
  std::string heading;
  std::string context;               // the section's own prose (idea mode only)
  std::vector<std::string> samples;  // used when there is no context (idea mode only)
};

struct BatchPromptOptions {
  std::string style_hint;
  bool diversify = false;  // idea mode: visibly different pictures
  std::string extra_instructions;
  bool pinterest_mode = false;
};

// One prompt per section, in order, from at most one chat call; every missing
// or unusable entry gets the rule-based prompt. Never raises for a failed call.
std::vector<std::string> generate_image_prompts_batch(std::string_view api_key,
                                                      std::string_view model,
                                                      std::string_view topic,
                                                      const std::vector<SectionRecord>& sections,
                                                      const BatchPromptOptions& options = {});

// ---------------------------------------------------------------------------
// Section writers of product-roundup articles
//
// Kept for the product-roundup articles; nothing calls them yet. Each writes
// one part of such an article (a product's write-up, the introduction, the
// key takeaways, the buying guide, the questions and answers, the product
// detail labels, the SEO title and meta description) with one chat call, and its
// tests pin what it asks and how it reads the reply.

struct ProductListing {
  std::string title;  // the raw marketplace listing title
};

struct ProductWriteup {
  std::string clean_title;
  std::string verdict = "Solid Choice";
  std::string analysis;
  std::vector<std::string> pros;                                 // exactly 3
  std::vector<std::pair<std::string, std::string>> spec_values;  // one per schema label
  std::vector<std::string> extra_features;                       // exactly 3
};

inline constexpr std::string_view DEFAULT_VERDICT = "Solid Choice";

ProductWriteup generate_product_writeup(std::string_view api_key, std::string_view model,
                                        std::string_view style_prompt, std::string_view keyword,
                                        const ProductListing& product,
                                        const std::vector<std::string>& bullets, std::int64_t rank,
                                        const std::vector<std::string>& schema_labels,
                                        const std::vector<std::string>& used_verdicts);
// Every product in one request; one write-up per product, verdicts made unique.
std::vector<ProductWriteup> generate_all_writeups_combined(
    std::string_view api_key, std::string_view model, std::string_view style_prompt,
    std::string_view keyword, const std::vector<ProductListing>& products,
    const std::vector<std::vector<std::string>>& bullets_per_product,
    const std::vector<std::string>& schema_labels);
// Reads a labelled write-up reply; every field missing from it keeps its default.
ProductWriteup parse_writeup(std::string_view raw, const std::vector<std::string>& schema_labels);

// The opening angles of the introduction; one is chosen at random per call.
extern const std::array<std::string_view, 8> INTRO_ANGLES;

// The model's introduction, exactly as the chat returned it.
std::string generate_intro(std::string_view api_key, std::string_view model,
                           std::string_view style_prompt, std::string_view keyword,
                           const std::vector<std::string>& product_titles);
// One to five buying-advice sentences.
std::vector<std::string> generate_key_takeaways(std::string_view api_key, std::string_view model,
                                                std::string_view style_prompt,
                                                std::string_view keyword,
                                                const std::vector<ProductListing>& products);

struct BuyingGuideFactor {
  std::string heading;
  std::string body;
};
struct FaqEntry {
  std::string question;
  std::string answer;
};

std::vector<BuyingGuideFactor> generate_buying_guide(std::string_view api_key,
                                                     std::string_view model,
                                                     std::string_view style_prompt,
                                                     std::string_view keyword);
std::vector<FaqEntry> generate_faq(std::string_view api_key, std::string_view model,
                                   std::string_view style_prompt, std::string_view keyword);
// Blocks of "KEY1: ..." / "KEY2: ..." lines closed by "===": (key1 text, key2 text)
// for every block with a key1 text, in reply order.
std::vector<std::pair<std::string, std::string>> parse_blocks(std::string_view raw,
                                                              std::string_view key1,
                                                              std::string_view key2);

inline constexpr std::array<std::string_view, 6> DEFAULT_SPEC_LABELS = {
    "Type", "Material", "Size", "Durability", "Ease of Use", "Value"};

// At most six spec labels shared by every product of the article.
std::vector<std::string> generate_spec_schema(std::string_view api_key, std::string_view model,
                                              std::string_view style_prompt,
                                              std::string_view keyword);

struct SeoMeta {
  std::string title;
  std::string meta;
};
struct SeoMetaOptions {
  bool include_year = true;
};
SeoMeta generate_seo_meta(std::string_view api_key, std::string_view model,
                          std::string_view style_prompt, std::string_view keyword,
                          std::int64_t product_count, const SeoMetaOptions& options = {});

}  // namespace openai_client
