#pragma once
// The one menu of OpenAI-style chat models both writing tools offer, the rule
// that turns a menu entry back into a bare model id, and the live list of the
// chat models a key can reach through the local AI gateway.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace openai_models {

// A failure of the live model list; the message is shown to the user unchanged.
struct ModelListError : TorvaneError {
  using TorvaneError::TorvaneError;
};

inline constexpr std::array<std::string_view, 16> CURATED = {
    "gpt-5.6-sol -- flagship, best reasoning + coding, highest cost",
    "gpt-5.6-terra -- balanced intelligence/cost (mini tier)",
    "gpt-5.6-luna -- cheap, high-volume production (nano tier)",
    "gpt-5.5-pro -- most powerful 5.5, very expensive",
    "gpt-5.5 -- previous flagship, 1M context",
    "gpt-5.4 -- production workhorse, 1M context",
    "gpt-5.4-mini -- good quality, cheaper than 5.4",
    "gpt-5.4-nano -- fastest/cheapest 5.4 tier",
    "o3 -- reasoning model for multi-step logic/analysis",
    "o3-pro -- deepest reasoning, slow and costly",
    "o4-mini -- best-value reasoning model",
    "gpt-4.1 -- 1M context, strong instruction following",
    "gpt-4.1-mini -- best value for large context",
    "gpt-4.1-nano -- cheapest capable model",
    "gpt-4o -- legacy multimodal flagship",
    "gpt-4o-mini -- legacy budget default",
};

inline constexpr std::array<std::string_view, 4> KEPT_PREFIXES = {"gpt-", "o1", "o3", "o4"};
inline constexpr std::array<std::string_view, 11> EXCLUDED_WORDS = {
    "embedding",  "audio",      "realtime", "tts",   "whisper", "image",
    "moderation", "transcribe", "search",   "codex", "instruct"};

// The local AI gateway on this machine.
inline constexpr std::string_view GATEWAY_BASE_URL = "http://127.0.0.1:20128";

// The bare model id of a menu entry or a typed id (letter case unchanged).
std::string strip_hint(std::string_view value);

// The Settings model menu's section headers ("── OpenAI ──") begin with this
// mark, two box-drawing characters (U+2500). A header can be picked in the
// menu but names no model: no run, preview or client sends one to a service.
inline constexpr std::string_view SECTION_HEADER_MARK = "\u2500\u2500";
// What the user is told where a section header stands for the model.
inline constexpr std::string_view NOT_A_MODEL =
    "That's a section header, not a model -- pick an actual model from the list (e.g. one just "
    "above or below it).";
// Whether a model text (a menu entry, a typed or a stored model) is a
// section header: without the blanks around it, it begins with the mark.
bool is_section_header(std::string_view value);

// A new list of the 16 menu entries, in order.
std::vector<std::string> values();

struct FetchOptions {
  int timeout = 30;                                      // seconds
  std::string base_url = std::string(GATEWAY_BASE_URL);  // tests point it at a local server
};

// The distinct chat-model ids the key can reach, in descending order.
// Throws ModelListError with a message for the user; a 200 reply that is not
// JSON raises the HTTP client's decoding failure.
std::vector<std::string> fetch_models(std::string_view api_key, const FetchOptions& options = {});

}  // namespace openai_models
