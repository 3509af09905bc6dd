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
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace list_images
