#include "runs/list_import.h"

#include <exception>

#include "lists/corpus_wp.h"
#include "support/errors.h"

namespace list_import {

bool Running::claim(const std::string& site) {
  const std::lock_guard<std::mutex> lock(mu_);
  return sites_.insert(site).second;
}

void Running::release(const std::string& site) {
  const std::lock_guard<std::mutex> lock(mu_);
  sites_.erase(site);
}

bool Running::contains(const std::string& site) const {
  const std::lock_guard<std::mutex> lock(mu_);
  return sites_.count(site) != 0;
}

void run(const Request& r, const corpus::WpAccess& wp, Running& running, const Callbacks& cb) {
  std::string error;
  int n = 0;
  try {
    const corpus::WpAccess access = wp.request ? wp : corpus::wp_client_access();
    n = corpus::import_from_wordpress(r.site, r.url, r.user, r.password, access, {.log = cb.log});
  } catch (...) {
    error = errors::message(std::current_exception(), "The import failed with an unknown error.");
    if (error.empty()) error = "The import failed without a message.";
  }
  running.release(r.site);
  if (!error.empty()) {
    if (cb.failed) cb.failed(error);
    return;
  }
  if (cb.log) cb.log("Imported " + std::to_string(n) + " items from existing posts.");
  if (cb.done) cb.done(n);
}

}  // namespace list_import
