#pragma once
// How the output-token limit and the temperature go into a chat request, per
// model family: one source of the rules for every chat client. Pure functions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_io.h"

namespace token_compat {

inline constexpr std::array<std::string_view, 5> REASONING_PREFIXES = {"o1", "o3", "o4", "o5",
                                                                       "gpt-5"};
inline constexpr std::array<std::string_view, 4> FIXED_TEMPERATURE_PREFIXES = {"o1", "o3", "o4",
                                                                               "o5"};
inline constexpr std::array<std::string_view, 7> ANTHROPIC_NO_TEMPERATURE_PREFIXES = {
    "claude-sonnet-5", "claude-opus-4", "claude-haiku-4", "claude-4",
    "claude-5",        "claude-opus-5", "claude-sonnet-6"};
inline constexpr std::string_view ANTHROPIC_MAX_TOKENS_RE =
    R"(max_tokens:\s*\d+\s*>\s*(\d+)\s*,\s*which is the maximum)";

// The model id trimmed, lower-cased and cut before a " -- " menu hint.
std::string bare_model(std::string_view model);

bool uses_max_completion_tokens(std::string_view model);
bool accepts_custom_temperature(std::string_view model);
bool anthropic_accepts_temperature(std::string_view model);

// {"model", "messages", "stream": false, the token limit under the family's
// field name, and "temperature" when given and accepted}.
Json build_openai_payload(std::string_view model, const Json& messages, std::int64_t max_tokens,
                          std::optional<double> temperature = std::nullopt);

bool is_wrong_token_param_error(std::string_view error_text);
// A copy of the body with the token-limit field moved to the other name
// (the moved field goes last).
Json swap_token_param(const Json& payload);
// The real ceiling stated in Anthropic's max-tokens refusal.
std::optional<std::int64_t> parse_anthropic_max_tokens_limit(std::string_view error_text);
bool is_temperature_deprecated_error(std::string_view error_text);

}  // namespace token_compat
