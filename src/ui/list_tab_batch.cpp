// The Varnisk list batch on the window: "Generate & Publish" (the checks,
// the Resume rule, the saved options, the values fixed for the batch and the
// worker), the batch's host (log, Tk-thread updates, research, images) and
// "Save URL list…".
#include <algorithm>
#include <exception>

#include "runs/list_images.h"
#include "runs/list_research.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"

namespace list_tab {

namespace {

// The SEO terms count as saved: a whole number held to 5..40; nothing when
// the box does not hold a number.
std::optional<long long> seo_count_of(const tk::IntVar& var) {
  try {
    return std::clamp<long long>(var.get(), 5, 40);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void ListTab::start_list_generation() {
  // 1. One batch at a time.
  if (running()) return;
  tk::Interp& in = app_.root();
  config_manager::Config& cfg = app_.cfg();
  const settings_tab::ModelsPanel::Form& sf = app_.settings().models().form();

  // 2-4. The site, the topics, the key.
  const tk::StringVar& site_var = app_.settings().active_site();
  const list_batch::StartRequest req{
      .site_name = site_var ? site_var.get() : settings_keys::text(cfg, "active_site"),
      .topics = topics(),
      .api_key = unicode::strip(sf.openai_key ? sf.openai_key.get() : ""),
      .model = sf.openai_model ? sf.openai_model.get() : settings_keys::text(cfg, "openai_model")};
  if (const auto refusal = list_batch::check_start(cfg, req)) {
    tk::show_warning(in, refusal->title, refusal->text);
    return;
  }
  const std::string& site_name = req.site_name;
  const std::string& api_key = req.api_key;

  // Every value the batch needs is read and checked before anything changes.
  const Form& f = form_;
  long long target = 0;
  double overgen = 0;
  try {
    target = f.target.get();
  } catch (const std::exception&) {
    tk::show_warning(in, "Check the numbers", "Items per article must be a whole number.");
    return;
  }
  try {
    overgen = f.overgen.get();
  } catch (const std::exception&) {
    tk::show_warning(in, "Check the numbers", "The over-generation ratio must be a number.");
    return;
  }
  std::string copy_label = unicode::strip(f.copy_label.get());
  if (copy_label.empty()) copy_label = "Copy";
  const bool dedupe = f.dedupe.get();
  const std::string content_type = f.content_type.get();
  const bool outbound = f.outbound.get();
  const bool focus = f.focus.get();
  const bool seo_terms = f.seo_terms.get();
  const bool seo_bold = f.seo_bold.get();
  const std::optional<long long> seo_count = seo_count_of(f.seo_count);
  const settings_tab::ImagesPanel::Form& images = app_.settings().images().form();
  const int image_count =
      list_batch::saved_image_count(images.image_count ? images.image_count.get() : "");
  const std::string style_prompt = list_style_prompt();
  const std::string model = openai_models::strip_hint(req.model);
  const list_research::Settings research = research_settings();

  // 5. The Resume rule: only topics published on this very site are skipped.
  const auto planned = list_batch::plan_topics(batch_, req.topics, site_name, f.resume.get());
  if (const auto* refusal = std::get_if<list_batch::Refusal>(&planned)) {
    tk::show_info(in, refusal->title, refusal->text);
    return;
  }
  const list_batch::TopicPlan& plan = std::get<list_batch::TopicPlan>(planned);
  std::shared_ptr<list_batch::Host> host = make_batch_host(research);
  list_batch::begin_run(*host, plan);
  // 6. The numbering.
  list_batch::Captures cap;
  cap.topics = plan.topics;
  cap.offset = plan.offset;
  cap.total_all = plan.total_all;
  cap.total = static_cast<int>(plan.topics.size());
  const int total_all = plan.total_all;

  // 7. The list options, saved whole.
  cfg.set("active_site", site_name);
  cfg.set("list_target_items", target);
  cfg.set("list_overgen_ratio", overgen);
  cfg.set("list_copy_label", copy_label);
  cfg.set("list_dedupe_across", dedupe);
  cfg.set("list_content_type", content_type);
  cfg.set("list_outbound_link", outbound);
  cfg.set("list_focus_keyphrase", focus);
  cfg.set("list_seo_terms", seo_terms);
  cfg.set("list_seo_bold", seo_bold);
  cfg.set("image_count", image_count);
  if (seo_count)
    cfg.update([&](Json& map) {
      Json& cw = map["custom_writer"];
      if (cw.is_null()) cw = Json::object();
      if (cw.is_object()) cw["seo_terms_count"] = *seo_count;
    });
  try {
    config_manager::save_config(cfg);
  } catch (const std::exception& e) {
    tk::show_error(in, "Couldn't save", e.what());
    return;
  }

  // 8. The batch state.
  list_batch::reset_state(batch_, plan.resuming);
  if (form_.progress_label) form_.progress_label.configure({{"-text", ""}});

  // 9. The values fixed for the whole batch.
  cap.site_name = site_name;
  cap.api_key = api_key;
  cap.target = target;
  cap.overgen = overgen;
  cap.copy_label = copy_label;
  cap.dedupe = dedupe;
  cap.content_type = content_type;
  cap.outbound_link = outbound;
  cap.focus_keyphrase_on = focus;
  cap.seo_terms_on = seo_terms;
  cap.seo_bold_on = seo_bold;
  cap.style_prompt = style_prompt;
  cap.model = model;

  // 10. The bar starts where a resumed batch left off.
  const tk::Widget bar = form_.progress;
  in.post([bar, total_all, offset = cap.offset] {
    if (bar) bar.configure({{"-maximum", total_all}, {"-value", offset}});
  });
  // 11. The worker.
  worker_.start([host, cap] { list_batch::run_batch(*host, cap); }, host->log);
}

std::shared_ptr<list_batch::Host> ListTab::make_batch_host(
    const list_research::Settings& research) {
  config_manager::Config& cfg = app_.cfg();
  auto host = std::make_shared<list_batch::Host>(list_batch::Host{.cfg = cfg, .state = batch_});
  host->log = logger();
  // What the batch hands to the Tk thread uses its run state: dropped once
  // the screen has gone.
  host->post = [this, poster = app_.root().poster()](std::function<void()> fn) {
    worker_.post(poster, std::move(fn));
  };
  host->save = [&cfg] { config_manager::save_config(cfg); };
  // The research steps work from the settings read at the start; the SEO
  // terms count and its deep option are read from Config as each topic runs.
  const list_research::Context ctx = research_context();
  host->research = [research, ctx](const std::string& topic) {
    return list_research::research(research, topic, ctx);
  };
  host->seo_terms = [&cfg, ctx](const std::string& topic,
                                const std::optional<serp_client::SerpAnalysis>& serp,
                                const std::string& key, const std::string& model) {
    return list_research::seo_terms(settings_keys::options(cfg), topic, serp, key, model, ctx);
  };
  host->images = [this](const Json& site, const std::string& topic,
                        const varnisk_client::ListArticle& article, const std::string& key,
                        const std::string& model) {
    const list_images::StepHost step{app_.cfg(), logger(), batch_.quota_exhausted,
                                     batch_.stop_requested,
                                     [this](const cf_image_client::QuotaExhaustedError& e) {
                                       const std::lock_guard<std::mutex> lock(batch_.mu);
                                       batch_.image_stop_cause = e.cause;
                                       batch_.image_stop_message = e.what();
                                     }};
    const list_images::ImageStepResult r =
        list_images::generate_ai_images(step, site, topic, article, key, model, image_env_);
    return list_batch::ArticleImages{r.hero_media_id, r.facet_images};
  };
  host->set_progress = [this](int value) {
    if (form_.progress) form_.progress.configure({{"-value", value}});
  };
  host->set_progress_label = [this](const std::string& text) {
    if (form_.progress_label) form_.progress_label.configure({{"-text", text}});
  };
  host->refresh_corpus_count = [this] { refresh_corpus_count(); };
  host->enable_save_urls = [this] {
    if (form_.save_urls_button) form_.save_urls_button.configure({{"-state", "normal"}});
  };
  return host;
}

void ListTab::save_list_urls() {
  custom_writer_tab::save_url_list(app_.root(), batch_.urls(),
                                   [this](const std::string& line) { log(line); });
}

}  // namespace list_tab
