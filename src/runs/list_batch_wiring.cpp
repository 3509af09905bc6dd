// The steps of one list batch, made from the settings and the batch's run
// state when the batch starts.
#include "runs/list_batch_wiring.h"

#include <mutex>

#include "support/settings_keys.h"

namespace list_batch {

Host wire_host(const WiringEnv& env) {
  config_manager::Config& cfg = env.cfg;
  RunState& state = env.state;
  Host host{.cfg = cfg, .state = state, .log = env.log};
  host.save = [&cfg] { config_manager::save_config(cfg); };
  // The research works from the settings read at the start; the SEO-term
  // count and its deep option are read from the settings as each topic runs.
  const list_research::Context ctx{.log = env.log, .serp = env.serp, .chat = env.chat};
  host.research = [research = env.research, ctx](const std::string& topic) {
    return list_research::research(research, topic, ctx);
  };
  host.seo_terms = [&cfg, ctx](const std::string& topic,
                               const std::optional<serp_client::SerpAnalysis>& serp,
                               const std::string& key, const std::string& model) {
    return list_research::seo_terms(settings_keys::options(cfg), topic, serp, key, model, ctx);
  };
  host.images = [&cfg, &state, log = env.log, images = env.images](
                    const Json& site, const std::string& topic,
                    const varnisk_client::ListArticle& article, const std::string& key,
                    const std::string& model) {
    const list_images::StepHost step{cfg, log, state.quota_exhausted, state.stop_requested,
                                     [&state](const cf_image_client::QuotaExhaustedError& e) {
                                       const std::lock_guard<std::mutex> lock(state.mu);
                                       state.image_stop_cause = e.cause;
                                       state.image_stop_message = e.what();
                                     }};
    const list_images::ImageStepResult r =
        list_images::generate_ai_images(step, site, topic, article, key, model, images);
    return ArticleImages{r.hero_media_id, r.facet_images};
  };
  return host;
}

}  // namespace list_batch
