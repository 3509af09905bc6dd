#pragma once
// What the Settings screen asks outside the window: the WordPress connection
// test and the site's categories, the chat models the gateway key reaches,
// and the Gemini requests recorded today against the daily cap. Each runs on
// a worker thread with the values the screen read when the user pressed the
// button, and reports back only through its callbacks; none of them raises.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "providers/custom_writer_defs.h"
#include "publishing/wp_client.h"
#include "support/json_io.h"
#include "support/openai_models.h"

namespace settings_checks {

// The login of the site form, each field trimmed.
struct SiteLogin {
  std::string url;
  std::string user;
  std::string password;
};

// How the connection test reports: `works` when the site takes the login,
// else `failed` with the client's sentence (blank fields included).
struct ConnectionCallbacks {
  std::function<void()> works;
  std::function<void(const std::string& message)> failed;
};
void test_connection(const SiteLogin& login, const ConnectionCallbacks& callbacks);

// How the category load reports: every category of the site, sorted by name
// (possibly none), or the client's sentence.
struct CategoryCallbacks {
  std::function<void(std::vector<wp_client::Category> categories)> loaded;
  std::function<void(const std::string& message)> failed;
};
void load_categories(const SiteLogin& login, const CategoryCallbacks& callbacks);

// How the model list reports: the chat-model ids the key reaches, newest
// first, or the sentence of the failure (an empty key asks nothing).
struct ModelListCallbacks {
  std::function<void(std::vector<std::string> ids)> fetched;
  std::function<void(const std::string& message)> failed;
};
void fetch_models(const std::string& api_key, const openai_models::FetchOptions& options,
                  const ModelListCallbacks& callbacks);

// What the quota check is for, worked out before any thread starts from the
// model field as shown and the saved writing model: the model without its
// hint (the writing model when the field is empty), or, in `refusal`, the
// sentence shown instead of a count (a section header of the model menu
// names no model; only Gemini models have a daily cap here).
struct QuotaSubject {
  std::string model;
  std::string refusal;
};
QuotaSubject quota_subject(const std::string& shown_model, const std::string& writing_model);

// The quota check of one Gemini model: the settings (a copy of Config), the
// quota file, and the clock that says which quota day it is.
struct QuotaRequest {
  std::string model;
  Json settings;
  std::filesystem::path quota_file;
  custom_writer::ClientEnv env;
};
// How the quota check reports: "<used>/<limit> used today · <left> left
// (<model>)", or the sentence of a settings value that cannot be read. It
// sends nothing to Gemini and records nothing.
struct QuotaCallbacks {
  std::function<void(const std::string& text)> counted;
  std::function<void(const std::string& message)> failed;
};
void check_quota(const QuotaRequest& request, const QuotaCallbacks& callbacks);

}  // namespace settings_checks
