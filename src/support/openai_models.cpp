#include "support/openai_models.h"

#include <algorithm>

#include "support/http.h"
#include "support/unicode.h"

namespace openai_models {

std::string strip_hint(std::string_view value) {
  std::string s = unicode::strip(value);
  if (auto pos = s.find(" -- "); pos != std::string::npos) s.resize(pos);
  return unicode::strip(s);
}

bool is_section_header(std::string_view value) {
  return unicode::strip(value).starts_with(SECTION_HEADER_MARK);
}

std::vector<std::string> values() {
  return std::vector<std::string>(CURATED.begin(), CURATED.end());
}

namespace {

bool usable(const std::string& id) {
  bool kept = std::any_of(KEPT_PREFIXES.begin(), KEPT_PREFIXES.end(),
                          [&](std::string_view p) { return id.starts_with(p); });
  if (!kept) return false;
  return std::none_of(EXCLUDED_WORDS.begin(), EXCLUDED_WORDS.end(),
                      [&](std::string_view w) { return id.find(w) != std::string::npos; });
}

}  // namespace

std::vector<std::string> fetch_models(std::string_view api_key, const FetchOptions& options) {
  const std::string key = unicode::strip(api_key);
  if (key.empty()) throw ModelListError("No OpenAI API key set -- add one in Settings first.");

  http::Request req;
  req.method = "GET";
  req.url = options.base_url + "/v1/models";
  req.headers = {{"Authorization", "Bearer " + key}};
  req.timeout = options.timeout;
  req.connect_timeout = options.timeout;

  http::Response resp;
  try {
    resp = http::send(req);
  } catch (const http::TransportError& e) {
    throw ModelListError(std::string("Could not reach OpenAI: ") + e.what());
  }
  if (resp.status == 401)
    throw ModelListError("OpenAI rejected the API key (401). Check it in Settings.");
  if (resp.status != 200) {
    throw ModelListError("OpenAI returned HTTP " + std::to_string(resp.status) +
                         " fetching the model list.");
  }

  const Json body = resp.json();  // a body that is not JSON raises the client's decoding failure
  const ModelListError shape("OpenAI's model list had an unexpected shape.");
  if (!body.is_object()) throw shape;
  std::vector<std::string> ids;
  if (auto it = body.find("data"); it != body.end()) {
    if (!it->is_array()) throw shape;
    for (const Json& entry : *it) {
      if (!entry.is_object()) throw shape;
      std::string id;
      if (auto idv = entry.find("id"); idv != entry.end()) {
        if (!idv->is_string()) throw shape;
        id = idv->get<std::string>();
      }
      if (usable(id)) ids.push_back(std::move(id));
    }
  }
  if (ids.empty()) throw ModelListError("The key returned no usable chat models.");
  std::sort(ids.begin(), ids.end(), std::greater<>());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace openai_models
