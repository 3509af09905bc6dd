// The Varnisk list batch on the window: "Generate & Publish" (the checks,
// the Resume rule, the saved options, the values fixed for the batch and the
// worker), what the batch shows on the screen (log, progress, counter,
// buttons) and "Save URL list…".
#include <algorithm>
#include <exception>

#include "runs/list_batch_wiring.h"
#include "runs/list_research.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"

namespace list_tab {

// What the start read of the form for a batch: the values fixed for it (the
// topics and their numbering come with the plan) and the two it only saves.
struct ListTab::BatchValues {
  list_batch::Captures cap;
  int image_count = 0;
  std::optional<long long> seo_count;  // nothing when the box holds no number
  list_research::Settings research;
};

namespace {

// The SEO terms count as saved: a whole number held to the count's range;
// nothing when the box does not hold a number.
std::optional<long long> seo_count_of(const tk::IntVar& var) {
  try {
    return std::clamp<long long>(var.get(), settings_keys::SEO_TERMS_MIN,
                                 settings_keys::SEO_TERMS_MAX);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The topics of the plan, with their numbering.
void number_topics(list_batch::Captures& cap, const list_batch::TopicPlan& plan) {
  cap.topics = plan.topics;
  cap.offset = plan.offset;
  cap.total_all = plan.total_all;
  cap.total = static_cast<int>(plan.topics.size());
}

}  // namespace

void ListTab::start_list_generation() {
  // One batch at a time.
  if (running()) return;
  const std::optional<list_batch::StartRequest> req = checked_start_request();
  if (!req) return;
  // Every value the batch needs is read and checked before anything changes.
  std::optional<BatchValues> values = read_batch_values(*req);
  if (!values) return;
  const std::optional<list_batch::TopicPlan> plan = plan_batch(*req);
  if (!plan) return;
  std::shared_ptr<list_batch::Host> host = make_batch_host(values->research);
  list_batch::begin_run(*host, *plan);
  number_topics(values->cap, *plan);
  if (!save_list_options(*values)) return;
  reset_batch(plan->resuming);
  show_batch_start(plan->total_all, plan->offset);
  worker_.start([host, cap = std::move(values->cap)] { list_batch::run_batch(*host, cap); },
                host->log);
}

std::optional<list_batch::StartRequest> ListTab::checked_start_request() const {
  const config_manager::Config& cfg = app_.cfg();
  const settings_tab::ModelsPanel::Form& sf = app_.settings().models().form();
  const tk::StringVar& site_var = app_.settings().active_site();
  list_batch::StartRequest req{
      .site_name = site_var ? site_var.get() : settings_keys::text(cfg, "active_site"),
      .topics = topics(),
      .api_key = unicode::strip(sf.openai_key ? sf.openai_key.get() : ""),
      .model = sf.openai_model ? sf.openai_model.get() : settings_keys::text(cfg, "openai_model")};
  if (const auto refusal = list_batch::check_start(cfg, req)) {
    tk::show_warning(app_.root(), refusal->title, refusal->text);
    return std::nullopt;
  }
  return req;
}

std::optional<ListTab::BatchValues> ListTab::read_batch_values(
    const list_batch::StartRequest& req) const {
  tk::Interp& in = app_.root();
  const Form& f = form_;
  BatchValues v;
  list_batch::Captures& cap = v.cap;
  cap.site_name = req.site_name;
  cap.api_key = req.api_key;
  try {
    cap.target = f.target.get();
  } catch (const std::exception&) {
    tk::show_warning(in, "Check the numbers", "Items per article must be a whole number.");
    return std::nullopt;
  }
  try {
    cap.overgen = f.overgen.get();
  } catch (const std::exception&) {
    tk::show_warning(in, "Check the numbers", "The over-generation ratio must be a number.");
    return std::nullopt;
  }
  cap.copy_label = unicode::strip(f.copy_label.get());
  if (cap.copy_label.empty()) cap.copy_label = "Copy";
  cap.dedupe = f.dedupe.get();
  cap.content_type = f.content_type.get();
  cap.outbound_link = f.outbound.get();
  cap.focus_keyphrase_on = f.focus.get();
  cap.seo_terms_on = f.seo_terms.get();
  cap.seo_bold_on = f.seo_bold.get();
  v.seo_count = seo_count_of(f.seo_count);
  const settings_tab::ImagesPanel::Form& images = app_.settings().images().form();
  v.image_count =
      list_batch::saved_image_count(images.image_count ? images.image_count.get() : "");
  cap.style_prompt = list_style_prompt();
  cap.model = openai_models::strip_hint(req.model);
  v.research = research_settings();
  return v;
}

std::optional<list_batch::TopicPlan> ListTab::plan_batch(const list_batch::StartRequest& req) {
  // Only topics published on this very site are skipped.
  auto planned = list_batch::plan_topics(batch_, req.topics, req.site_name, form_.resume.get());
  if (const auto* refusal = std::get_if<list_batch::Refusal>(&planned)) {
    tk::show_info(app_.root(), refusal->title, refusal->text);
    return std::nullopt;
  }
  return std::get<list_batch::TopicPlan>(std::move(planned));
}

bool ListTab::save_list_options(const BatchValues& v) {
  config_manager::Config& cfg = app_.cfg();
  const list_batch::Captures& cap = v.cap;
  cfg.set("active_site", cap.site_name);
  cfg.set("list_target_items", cap.target);
  cfg.set("list_overgen_ratio", cap.overgen);
  cfg.set("list_copy_label", cap.copy_label);
  cfg.set("list_dedupe_across", cap.dedupe);
  cfg.set("list_content_type", cap.content_type);
  cfg.set("list_outbound_link", cap.outbound_link);
  cfg.set("list_focus_keyphrase", cap.focus_keyphrase_on);
  cfg.set("list_seo_terms", cap.seo_terms_on);
  cfg.set("list_seo_bold", cap.seo_bold_on);
  cfg.set("image_count", v.image_count);
  if (v.seo_count)
    cfg.update([&](Json& map) {
      Json& cw = map["custom_writer"];
      if (cw.is_null()) cw = Json::object();
      if (cw.is_object()) cw["seo_terms_count"] = *v.seo_count;
    });
  try {
    config_manager::save_config(cfg);
  } catch (const std::exception& e) {
    tk::show_error(app_.root(), "Couldn't save", e.what());
    return false;
  }
  return true;
}

void ListTab::reset_batch(bool resuming) {
  list_batch::reset_state(batch_, resuming);
  if (form_.progress_label) form_.progress_label.configure({{"-text", ""}});
}

void ListTab::show_batch_start(int total_all, int offset) {
  // The bar starts where a resumed batch left off.
  const tk::Widget bar = form_.progress;
  app_.root().post([bar, total_all, offset] {
    if (bar) bar.configure({{"-maximum", total_all}, {"-value", offset}});
  });
}

std::shared_ptr<list_batch::Host> ListTab::make_batch_host(
    const list_research::Settings& research) {
  auto host = std::make_shared<list_batch::Host>(
      list_batch::wire_host({.cfg = app_.cfg(),
                             .state = batch_,
                             .log = logger(),
                             .research = research,
                             .serp = services_.serp,
                             .chat = services_.chat,
                             .images = image_env_}));
  // What the batch hands to the Tk thread uses its run state: dropped once
  // the screen has gone.
  host->post = [this, poster = app_.root().poster()](std::function<void()> fn) {
    worker_.post(poster, std::move(fn));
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
