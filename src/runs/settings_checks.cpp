// The Settings screen's requests: the connection test, the categories, the
// model list and the Gemini quota count.
#include "runs/settings_checks.h"

#include <exception>
#include <utility>

#include "providers/custom_writer_provider.h"

namespace settings_checks {

void test_connection(const SiteLogin& login, const ConnectionCallbacks& callbacks) {
  try {
    wp_client::test_connection(login.url, login.user, login.password);
  } catch (const std::exception& e) {
    callbacks.failed(e.what());
    return;
  }
  callbacks.works();
}

void load_categories(const SiteLogin& login, const CategoryCallbacks& callbacks) {
  std::vector<wp_client::Category> categories;
  try {
    categories = wp_client::get_categories(login.url, login.user, login.password);
  } catch (const std::exception& e) {
    callbacks.failed(e.what());
    return;
  }
  callbacks.loaded(std::move(categories));
}

void fetch_models(const std::string& api_key, const openai_models::FetchOptions& options,
                  const ModelListCallbacks& callbacks) {
  std::vector<std::string> ids;
  try {
    ids = openai_models::fetch_models(api_key, options);
  } catch (const std::exception& e) {
    callbacks.failed(e.what());
    return;
  }
  callbacks.fetched(std::move(ids));
}

QuotaSubject quota_subject(const std::string& shown_model, const std::string& writing_model) {
  if (openai_models::is_section_header(shown_model))
    return {.refusal = std::string(openai_models::NOT_A_MODEL)};
  std::string model = openai_models::strip_hint(shown_model);
  if (model.empty()) model = writing_model;
  // Only Gemini models have a daily request cap here; a count for any other
  // model would read as if it had one.
  if (custom_writer::provider_for_model(model) != "gemini")
    return {.model = model,
            .refusal = "The daily quota applies to Gemini models only (" + model + " is not one)."};
  return {.model = model};
}

void check_quota(const QuotaRequest& request, const QuotaCallbacks& callbacks) {
  custom_writer::QuotaStatus q;
  try {
    const custom_writer::Provider provider(request.settings, request.quota_file, request.env);
    q = provider.gemini_quota(request.model);
  } catch (const std::exception& e) {
    callbacks.failed(e.what());
    return;
  }
  callbacks.counted(std::to_string(q.used) + "/" + std::to_string(q.limit) + " used today \u00b7 " +
                    std::to_string(q.remaining) + " left (" + request.model + ")");
}

}  // namespace settings_checks
