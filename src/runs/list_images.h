#pragma once
// The Varnisk batch's image step: for one finished list article, the hero
// (the post's featured image) and one image per chosen facet, each made by
// the active image back-end, finished (fitted, captioned, watermarked, WebP)
// and uploaded to the site's media library right after it is made. Facet
// images are made a few at a time; what failed gets two more chances after
// pauses of 5 and 15 seconds. An image that cannot be made leaves its slot
// empty; only a used-up image allowance ends the step early, and it also asks
// the batch to stop before its next topic.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "images/cf_image_client.h"
#include "images/image_provider.h"
#include "lists/varnisk_client.h"
#include "publishing/list_blocks.h"
#include "publishing/wp_client.h"
#include "support/config_manager.h"
#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/timing.h"

namespace list_images {

// A setting or site profile the step cannot work with. The step catches it
// itself: the article is then published without images.
struct ListImagesError : TorvaneError {
  using TorvaneError::TorvaneError;
};

using list_blocks::FacetImage;
using list_blocks::FacetImages;

// What the step uses of the main window.
struct StepHost {
  const config_manager::Config& cfg;  // read live, never written
  LogCallback log;                    // the Varnisk log; may be empty
  // The batch's flags: both are set to true (never back) when the image
  // allowance runs out, so the batch stops before its next topic.
  std::atomic<bool>& quota_exhausted;
  std::atomic<bool>& stop_requested;
  // Told why the images stopped (the error's cause and sentence), once per
  // stop; may be empty.
  std::function<void(const cf_image_client::QuotaExhaustedError&)> on_stop = {};
};

// Seams for tests.
struct Environment {
  image_provider::Services image_services;  // the back-ends' addresses and their retry sleeper
  timing::Sleeper sleep;                    // the step's own pauses; empty: the real sleep
  // The image back-end; empty: image_provider::generate_image.
  std::function<std::string(const config_manager::Config&, std::string_view prompt,
                            const image_provider::GenerateOptions&)>
      generate;
};

struct ImageStepResult {
  std::optional<std::int64_t> hero_media_id;  // the featured image; nullopt: none
  FacetImages facet_images;                   // for the list block assembly
};

// Makes and uploads the images of one list article (site: the site profile
// map with wp_site_url, wp_username and wp_app_password). Runs on the batch
// worker thread. Never throws: an unexpected error is logged and the article
// keeps the images made until then.
ImageStepResult generate_ai_images(const StepHost& host, const Json& site, const std::string& topic,
                                   const varnisk_client::ListArticle& result,
                                   const std::string& api_key, const std::string& model,
                                   const Environment& env = {});

// ---------------------------------------------------------------------------
// The parts of one step, for the step itself and its tests.

// The facet images' share of an image limit (the hero takes one): the
// positions, from 0, of the non-empty facets that get an image, ascending.
// A limit of 0 or below means every facet.
std::vector<std::size_t> plan_facet_positions(std::size_t nonempty_facets, long image_count);

// Threads of the facet pool for this many jobs: the setting
// "image_concurrency" (absent or false-like: 1 for a model billed per image,
// else 2), held to 1..jobs; 1 when there are no jobs.
long facet_pool_size(const config_manager::Config& cfg, std::size_t jobs);

// The outcome of one job: nullopt when the image was made and uploaded.
enum class Failure { Quota, Error };

// Where an image goes in its article: the hero, or the facet at this
// position (from 0) of the article's facets.
struct Place {
  std::optional<std::size_t> facet;  // nullopt: the hero
  auto operator<=>(const Place&) const = default;
};

struct FacetPair {
  std::string facet_name;
  std::vector<std::string> items;
  std::size_t number = 0;  // its position among the article's facets
};
// A retry item: the hero (std::monostate) or a facet.
using RetryItem = std::variant<std::monostate, FacetPair>;

struct FacetJobResult {
  FacetPair facet;
  std::optional<wp_client::UploadedMedia> media;
  std::optional<Failure> status;
};

struct RetryJobResult {
  RetryItem item;
  std::optional<wp_client::UploadedMedia> media;
  std::optional<Failure> status;
};

// The values fixed when an article's image step begins.
struct RunValues {
  std::string topic;
  std::string api_key;
  std::string style_hint;
  bool use_ai_prompts = true;
  bool overlay_facet = false;
  long image_steps = 0;
  std::string model_key;
  std::string watermark;  // bare domain, empty: none
  std::string wp_url, wp_user, wp_pass;
  std::string hero_prompt;  // set before the hero's first attempt
  std::string hero_text;
};

// One article's image operations, bound to its values. The jobs may run on
// several threads at once; they share only the quota flag.
class ImageRun {
 public:
  ImageRun(const StepHost& host, RunValues values, const Environment& env);

  RunValues& values() { return v_; }

  // The prompt of one image (an empty facet name: the whole topic).
  std::string build_prompt(const std::string& facet_name,
                           const std::vector<std::string>& items) const;
  // The image bytes, with one retry after 3 seconds (none for a used-up allowance).
  std::string generate_image_with_retry(const std::string& prompt) const;
  // Generation, fitting to 1024x576, overlay, watermark, WebP and the upload
  // of the image for `place`. When only the upload fails, the finished image
  // is kept for its place (never by its file name, which different places
  // may share), and the next call for that place uploads it again instead
  // of paying for a new one.
  wp_client::UploadedMedia make_and_upload(const Place& place, const std::string& prompt,
                                           const std::string& filename_hint,
                                           const std::string& overlay_text = "",
                                           const std::string& overlay_position = "bottom") const;

  // The first attempt at a facet's image; watches and sets the quota flag.
  FacetJobResult run_facet(const FacetPair& facet);
  // One retry of the hero or of a facet; does not look at the quota flag.
  RetryJobResult retry_one(const RetryItem& item);

  bool quota_hit() const;
  // The first stop error a job met, if any.
  std::optional<cf_image_client::QuotaExhaustedError> quota_error() const;

 private:
  void note_quota(const cf_image_client::QuotaExhaustedError& e);
  void log(const std::string& line) const;
  std::string facet_caption(const std::vector<std::string>& items) const;

  const StepHost& host_;
  RunValues v_;
  Environment env_;
  mutable std::mutex quota_lock_;
  bool quota_hit_ = false;  // guarded by quota_lock_
  std::optional<cf_image_client::QuotaExhaustedError> quota_error_;  // guarded by quota_lock_
  struct Finished {
    std::string bytes, filename, content_type;
  };
  mutable std::mutex finished_lock_;
  mutable std::map<Place, Finished> finished_;  // upload failed; guarded by finished_lock_
};

}  // namespace list_images
