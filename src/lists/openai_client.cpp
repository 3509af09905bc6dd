#include "lists/openai_client.h"

#include <mutex>

#include "support/unicode.h"

namespace openai_client {
namespace {
std::mutex g_creds_mu;
Credentials g_creds;  // the module's credential map
}  // namespace

void set_credentials(const Credentials& in) {
  Credentials c;
  c.gemini_api_key = unicode::strip(in.gemini_api_key);
  c.anthropic_api_key = unicode::strip(in.anthropic_api_key);
  c.cf_worker_url = unicode::strip(in.cf_worker_url);
  c.cf_worker_secret = unicode::strip(in.cf_worker_secret);
  c.openai_max_tokens_floor = in.openai_max_tokens_floor;
  c.openai_call_direct = in.openai_call_direct;
  c.openai_direct_api_key = unicode::strip(in.openai_direct_api_key);
  std::lock_guard lock(g_creds_mu);
  g_creds = std::move(c);
}

Credentials credentials() {
  std::lock_guard lock(g_creds_mu);
  return g_creds;
}

}  // namespace openai_client
