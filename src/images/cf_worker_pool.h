#pragma once
// The failover pool of Cloudflare Workers: Worker 1 from the settings, then
// the extra Workers in stored order, never more than MAX_WORKERS. An image is
// asked of each in turn until one returns it.
#include <string>
#include <string_view>
#include <vector>

#include "images/cf_image_client.h"
#include "support/config_manager.h"

namespace cf_worker_pool {

inline constexpr int MAX_WORKERS = 10;

// One Worker of the pool.
struct WorkerEntry {
  std::string label;  // the user's name for it, else "Worker N"
  std::string url;
  std::string secret;
};

// The Workers in failover order: Worker 1 (cf_worker_url, cf_worker_secret)
// when both are set, then each cf_workers_extra entry whose address and
// secret are both set; blanks around values are removed.
std::vector<WorkerEntry> list_workers(const config_manager::Config& cfg);

// The image from the first Worker that makes it. A Worker that fails (its
// allowance spent, unreachable, an error, an answer that is no image) is
// logged and the next is asked. When none is configured: CloudflareImageError with
// the Settings sentence; when every one failed: QuotaExhaustedError naming
// what the last Worker answered.
std::string generate_image(const std::vector<WorkerEntry>& workers, std::string_view prompt,
                           const cf_image_client::GenerateOptions& options = {});

}  // namespace cf_worker_pool
