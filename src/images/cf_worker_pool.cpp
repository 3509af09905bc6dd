#include "images/cf_worker_pool.h"

#include "support/json_io.h"
#include "support/settings_keys.h"

namespace cf_worker_pool {

std::vector<WorkerEntry> list_workers(const config_manager::Config& cfg) {
  return cfg.read([](const Json& map) {
    std::vector<WorkerEntry> out;
    const std::string url = settings_keys::text(map, "cf_worker_url");
    const std::string secret = settings_keys::text(map, "cf_worker_secret");
    if (!url.empty() && !secret.empty()) out.push_back({"Worker 1", url, secret});
    for (const settings_keys::WorkerFields& e : settings_keys::extra_workers(map)) {
      if (out.size() >= static_cast<std::size_t>(MAX_WORKERS)) break;
      if (e.url.empty() || e.secret.empty()) continue;
      WorkerEntry w{e.label, e.url, e.secret};
      if (w.label.empty()) w.label = "Worker " + std::to_string(out.size() + 1);
      out.push_back(std::move(w));
    }
    return out;
  });
}

std::string generate_image(const std::vector<WorkerEntry>& workers, std::string_view prompt,
                           const cf_image_client::GenerateOptions& options) {
  if (workers.empty())
    throw cf_image_client::CloudflareImageError(
        "Skipping images: no Cloudflare Worker URL/secret set in Settings.");
  const std::size_t n = std::min(workers.size(), static_cast<std::size_t>(MAX_WORKERS));
  std::size_t spent = 0;
  std::string last;
  bool last_refused = false;
  for (std::size_t i = 0; i < n; ++i) {
    const WorkerEntry& w = workers[i];
    try {
      return cf_image_client::generate_image(w.url, w.secret, prompt, options);
    } catch (const cf_image_client::QuotaExhaustedError& e) {
      ++spent;
      last = w.label + ": " + e.what();
      last_refused = false;
    } catch (const cf_image_client::CloudflareImageError& e) {
      const std::string what = e.what();
      last = w.label + ": " + what;
      last_refused = what.starts_with(cf_image_client::REFUSED_SECRET);
    }
    if (!last.empty() && std::string_view(".!?").find(last.back()) == std::string_view::npos)
      last += ".";
    if (i + 1 < n) log_line(options.log, "    \u26a0 " + last + " Trying the next Worker.");
  }
  if (spent == n)
    throw cf_image_client::QuotaExhaustedError(
        n == 1
            ? "Cloudflare's daily Workers AI allowance (10,000 neurons) is used up. It resets at "
              "00:00 UTC; no more images are made until then."
            : "Cloudflare's daily Workers AI allowance is used up on all " + std::to_string(n) +
                  " Workers. It resets at 00:00 UTC; no more images are made until then.");
  cf_image_client::QuotaExhaustedError failed(
      (n == 1 ? std::string("The Cloudflare Worker failed")
              : "Every configured Cloudflare Worker (" + std::to_string(n) + ") failed") +
      " for this image, so no more images are made. Last answer, " + last);
  failed.cause = last_refused ? cf_image_client::QuotaExhaustedError::Cause::RefusedSecret
                              : cf_image_client::QuotaExhaustedError::Cause::Failed;
  throw failed;
}

}  // namespace cf_worker_pool
