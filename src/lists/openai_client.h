#pragma once
// Varnisk's chat client. For now: the credentials that start-up and the
// Settings screen hand over, read by every chat call.
#include <cstdint>
#include <string>

namespace openai_client {

struct Credentials {
  std::string gemini_api_key;
  std::string anthropic_api_key;
  std::string cf_worker_url;
  std::string cf_worker_secret;
  std::int64_t openai_max_tokens_floor = 0;
  bool openai_call_direct = false;
  std::string openai_direct_api_key;
};

// Stores the values (texts trimmed), replacing what an earlier call stored.
void set_credentials(const Credentials& creds);
// A copy of what is stored now.
Credentials credentials();

}  // namespace openai_client
