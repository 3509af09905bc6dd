#pragma once
// Markup written by a text model is not trusted. This text pass (no parser,
// no re-serialisation: everything it does not remove stays byte for byte)
// removes script, iframe, object and embed elements, every event-handler
// attribute (on...) and every attribute that holds a javascript: address. It runs on model-written
// parts only, before the system adds its own card, scripts and styles.
#include <string>
#include <string_view>

namespace html_sanitize {

std::string sanitize(std::string_view html);

namespace detail {
// The tag that opens at s[lt] with its event handlers and javascript:
// addresses removed; end is set past its '>' (npos when it never closes).
std::string clean_tag(std::string_view s, std::size_t lt, std::size_t& end);
// Whether an attribute value, as a browser reads it, is a javascript: address.
bool is_script_url(std::string_view value);
}  // namespace detail

}  // namespace html_sanitize
