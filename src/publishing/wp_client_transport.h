#pragma once
// What the WordPress client's two sources share; not part of its interface.
// wp_client.cpp holds the REST calls, the address checks and the retries;
// wp_client_transport.cpp sends one attempt of a request, through the curl
// command-line tool or through libcurl, as the client's settings choose
// (wp_client::configure).
#include <exception>
#include <string>
#include <string_view>

#include "publishing/wp_client.h"

namespace wp_client {

// The address as messages and log lines show it: a password written into it
// ("user:password@host") is masked, the rest stays as given.
std::string shown_url(std::string_view url);
// `text` with the password that `url` carries masked as shown_url does it.
std::string mask_url_password(std::string text, std::string_view url);

}  // namespace wp_client

namespace wp_client::transport {

// One attempt, every HTTP status returned as it came. The curl tool is run
// when the settings allow it and it is found, else (or when it cannot be
// started) libcurl sends the request. A failed transfer raises a
// net_retry::RetryableError (curl ran and failed) or an http::TransportError
// (libcurl), their texts with the address's password masked.
Response send_once(const std::string& method, const std::string& url, const Headers& headers,
                   const std::string& body, double timeout);

// Whether a failure that send_once raised may have happened after the request
// reached the site: false only when nothing can have been sent (no name, no
// connection, no TLS session, an address or header refused before sending).
bool may_have_arrived(const std::exception_ptr& failure);

}  // namespace wp_client::transport
