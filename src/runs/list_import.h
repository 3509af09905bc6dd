#pragma once
// The Varnisk corpus import: the list items of every post published on one
// site, stored in the item corpus under the site profile's name. It runs on
// a worker thread with the values the screen read when the user confirmed,
// and reports back only through its callbacks. Imports of one site never
// overlap: Running keeps the sites that have one going.
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "lists/corpus.h"
#include "support/log.h"

namespace list_import {

// What one import works from, read when the user confirmed.
struct Request {
  std::string site;  // the site profile's name: the key the items are stored under
  std::string url;   // the profile's wp_site_url, wp_username and wp_app_password
  std::string user;
  std::string password;
};

// How the import reports, once the site is free again: `log` gets a line
// after each page that held posts while it runs; a success then logs
// "Imported <n> items from existing posts." and calls `done` with n, the
// items stored; a failure calls `failed` with the sentence for the user.
struct Callbacks {
  LogCallback log;
  std::function<void(int items)> done;
  std::function<void(const std::string& error)> failed;
};

// The sites with an import running (any thread).
class Running {
 public:
  // Marks the site and returns true when none of its imports runs.
  bool claim(const std::string& site);
  void release(const std::string& site);
  bool contains(const std::string& site) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> sites_;
};

// The import of a site claimed in running (worker thread); releases it
// before `done` or `failed`. Through wp, or the application's WordPress
// client when wp has no request. Never raises for a failed import: items
// stored before the failure stay stored. An error's sentence is its
// message; one without a message reads "The import failed without a
// message." (or "The import failed with an unknown error." for an error
// that is not an exception of the standard kind).
void run(const Request& request, const corpus::WpAccess& wp, Running& running,
         const Callbacks& callbacks);

}  // namespace list_import
