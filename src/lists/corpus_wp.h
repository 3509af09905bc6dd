#pragma once
// The corpus import's access to a site through the application's WordPress
// client. Kept apart from the corpus itself, which only knows the WpAccess
// interface and never the client.
#include <string>
#include <utility>

#include "lists/corpus.h"
#include "publishing/wp_client.h"

namespace corpus {

// The access through the application's WordPress client (errors: wp_client::WPError).
inline WpAccess wp_client_access() {
  WpAccess a;
  a.request = [](const std::string& method, const std::string& url, const WpHeaders& headers) {
    wp_client::Response r = wp_client::request(method, url, headers);
    return std::make_pair(r.status, std::move(r.body));
  };
  a.auth_header = [](const std::string& user, const std::string& password) {
    return wp_client::auth_header(user, password);
  };
  a.diagnose = [](long status, const std::string& body) {
    return wp_client::diagnose(status, body);
  };
  a.fail = [](const std::string& message) { throw wp_client::WPError(message); };
  a.check_site = [](const std::string& site_url) { wp_client::check_site_address(site_url); };
  return a;
}

}  // namespace corpus
