#pragma once
// A fake chat for the writers: the OpenAI-compatible gateway on loopback,
// answering each call with the next scripted reply text and recording what
// was asked (system prompt, user prompt, token budget, temperature).
#include <string>
#include <vector>

#include "fake_server.h"
#include "lists/openai_client.h"

namespace testkit {

struct ChatCall {
  std::string system_prompt;
  std::string user_prompt;
  std::int64_t max_tokens = 0;
  double temperature = 0;
};

class FakeChat {
 public:
  static constexpr const char* PATH = "/v1/chat/completions";
  static constexpr const char* MODEL = "gpt-4o-mini";

  FakeChat() {
    openai_client::Environment env;
    env.openai_endpoint = srv_.base_url() + PATH;
    env.sleeper = [](double) {};
    openai_client::set_environment(env);
    openai_client::set_credentials({});
  }
  ~FakeChat() { openai_client::set_environment({}); }

  // Replies in turn; the last one repeats.
  void reply(const std::vector<std::string>& texts) {
    std::vector<Reply> replies;
    for (const auto& t : texts)
      replies.push_back(
          Reply::json(Json{{"choices", Json::array({Json{{"message", Json{{"content", t}}}}})}}));
    srv_.on("POST", PATH, replies);
  }
  void reply(const std::string& text) { reply(std::vector<std::string>{text}); }
  // Every call fails with this HTTP status.
  void fail(int status) { srv_.on("POST", PATH, {Reply::text("down", status)}); }

  std::vector<ChatCall> calls() const {
    std::vector<ChatCall> out;
    for (const auto& r : srv_.requests(PATH)) {
      const Json b = r.json();
      ChatCall c;
      c.system_prompt = b["messages"][0]["content"];
      c.user_prompt = b["messages"][1]["content"];
      c.max_tokens = b.value("max_tokens", std::int64_t{0});
      c.temperature = b.value("temperature", 0.0);
      out.push_back(std::move(c));
    }
    return out;
  }
  ChatCall last() const { return calls().back(); }

 private:
  FakeServer srv_;
};

}  // namespace testkit
