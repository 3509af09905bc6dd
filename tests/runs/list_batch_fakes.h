#pragma once
// A fake chat that writes whole list articles: the OpenAI-compatible gateway
// on loopback, answering each step of the list pipeline by what it asks
// (facets, batched items, single-facet items, intro, title, conclusion,
// outbound link) with texts made from the topic, so every item of every
// article differs from every other. A topic holding "FAIL" gets an error
// status; one holding "REFUSE" gets its facets, then a refusal of every
// other request.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_server.h"
#include "lists/openai_client.h"
#include "support/json_io.h"
#include "support/regex.h"

namespace list_batch_test {

class ListChat {
 public:
  static constexpr const char* PATH = "/v1/chat/completions";
  static constexpr const char* MODEL = "gpt-4o-mini";

  ListChat() {
    openai_client::Environment env;
    env.openai_endpoint = srv_.base_url() + PATH;
    env.sleeper = [](double) {};
    openai_client::set_environment(env);
    openai_client::set_credentials({});
    srv_.on("POST", PATH, [this](const testkit::RecordedRequest& r) { return answer(r); });
  }
  ~ListChat() { openai_client::set_environment({}); }
  ListChat(const ListChat&) = delete;
  ListChat& operator=(const ListChat&) = delete;

  std::size_t calls() const { return srv_.requests(PATH).size(); }
  // Called with every user prompt before it is answered (on the server's thread).
  void on_prompt(std::function<void(const std::string&)> fn) {
    const std::lock_guard<std::mutex> lock(mu_);
    on_prompt_ = std::move(fn);
  }

  // The facet names the fake gives a topic.
  static std::vector<std::string> facet_names(const std::string& topic) {
    std::vector<std::string> out;
    for (const char* angle : {"for Mornings", "for Road Trips", "About Rainy Days", "for Kids",
                              "for Holidays", "About Food"})
      out.push_back("Funny " + head(topic) + " " + angle);
    return out;
  }

 private:
  static std::string head(const std::string& topic) {
    std::string h = topic;
    if (!h.empty() && h[0] >= 'a' && h[0] <= 'z') h[0] = static_cast<char>(h[0] - 32);
    return h;
  }
  static testkit::Reply text(const std::string& t) {
    return testkit::Reply::json(
        Json{{"choices", Json::array({Json{{"message", Json{{"content", t}}}}})}});
  }
  // A made-up word: syllables drawn from a counter, so no two items share a template.
  std::string word() {
    static const char* const cons[] = {"b", "d", "f", "g", "k", "l",  "m",  "n",  "p",
                                       "r", "s", "t", "v", "z", "sh", "ch", "tr", "pl"};
    static const char* const vow[] = {"a", "e", "i", "o", "u", "ai", "ou"};
    std::string w;
    std::uint64_t x = seed_.fetch_add(0x9E3779B97F4A7C15ULL) + 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 32;
    const int syll = 2 + static_cast<int>(x % 2);
    for (int i = 0; i < syll; ++i) {
      w += cons[(x >> (8 + i * 8)) % 18];
      w += vow[(x >> (12 + i * 8)) % 7];
    }
    return w;
  }
  std::string item() {
    std::string s;
    for (int i = 0; i < 8; ++i) s += (i ? " " : "") + word();
    s[0] = static_cast<char>(s[0] - 32);
    return s;
  }
  static std::string quoted_after(const std::string& prompt, const std::string& lead) {
    const auto pos = prompt.find(lead + "\"");
    if (pos == std::string::npos) return "";
    const auto start = pos + lead.size() + 1;
    return prompt.substr(start, prompt.find('"', start) - start);
  }

  testkit::Reply answer(const testkit::RecordedRequest& r) {
    const Json body = r.json();
    const std::string prompt = body["messages"][1]["content"].get<std::string>();
    const std::string topic = quoted_after(prompt, "Topic: ");
    {
      const std::lock_guard<std::mutex> lock(mu_);
      if (on_prompt_) on_prompt_(prompt);
    }
    if (prompt.find("FAIL") != std::string::npos)
      return testkit::Reply::json({{"error", {{"message", "The model refused this topic."}}}}, 400);
    const bool facets_asked = prompt.find("Break this topic into exactly") != std::string::npos;
    if (prompt.find("REFUSE") != std::string::npos && !facets_asked)
      return text("I'm sorry, but I can't help with that request.");
    if (facets_asked) {
      Json facets = Json::array();
      for (const auto& n : facet_names(topic))
        facets.push_back({{"name", n}, {"vocabulary", "jokes"}, {"avoid", ""}});
      return text(facets.dump());
    }
    if (prompt.find("for EACH of the following") != std::string::npos) {
      Json out = Json::object();
      const auto keys = rx::cached(R"re(SECTION KEY \(use verbatim as the JSON key\): "([^"]+)")re")
                            .finditer(prompt);
      for (const auto& m : keys) {
        Json items = Json::array();
        for (int i = 0; i < 4; ++i) items.push_back(item());
        out[m.str(1)] = items;
      }
      return text(out.dump());
    }
    if (prompt.find("for THIS section only") != std::string::npos) {
      std::string lines;
      for (int i = 0; i < 4; ++i) lines += item() + "\n";
      return text(lines);
    }
    if (prompt.find("Write ONE article title") != std::string::npos) {
      const std::string kw = quoted_after(prompt, "listicle about ");
      return text("\"" + std::to_string(10) + " Funny " + head(kw) + " Everyone Loves\"");
    }
    if (prompt.find("short opening paragraph") != std::string::npos)
      return text("Here is a bright collection that fits every mood and every moment.");
    if (prompt.find("Write a short conclusion") != std::string::npos)
      return text("Pick a favourite and share it today.\n\nCome back for more soon.");
    if (prompt.find("further reading") != std::string::npos) return text("NONE");
    return text("nothing");
  }

  std::atomic<std::uint64_t> seed_{7};
  std::mutex mu_;
  std::function<void(const std::string&)> on_prompt_;
  testkit::FakeServer srv_;
};

}  // namespace list_batch_test
