#include "images/flow_image_client.h"

#include "images/flow_bridge_server.h"
#include "images/image_bytes.h"
#include "support/unicode.h"

namespace flow_image_client {

std::string generate_image(std::string_view prompt, const GenerateOptions& o) {
  const std::string text = unicode::strip(unicode::sanitize(prompt));
  if (text.empty()) throw FlowImageError("The image prompt is empty.");
  flow_bridge_server::start(o.port);
  log_line(o.log, "    Asking the browser extension (Google Flow) for the image");
  auto results = flow_bridge_server::run_batch(
      {{.prompt = text, .aspect_ratio = o.aspect_ratio, .is_featured = o.is_featured}},
      {.timeout = o.timeout});
  auto& r = results.at(0);
  if (!r.ok()) throw FlowImageError(r.error);
  try {
    image_bytes::check(r.image);
  } catch (const image_bytes::ImageBytesError& e) {
    throw FlowImageError(std::string("The browser extension returned no usable image: ") +
                         e.what());
  }
  return std::move(r.image);
}

}  // namespace flow_image_client
