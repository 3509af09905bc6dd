#pragma once
// The browser-extension image back-end: one image made by Google Flow in the
// user's browser, asked for through the local bridge (flow_bridge_server).
#include <string>
#include <string_view>

#include "images/image_error.h"
#include "support/log.h"

namespace flow_image_client {

struct FlowImageError : image_error::ImageError {
  using ImageError::ImageError;
};

struct GenerateOptions {
  std::string aspect_ratio = "16:9";
  bool is_featured = false;
  double timeout = 180;  // seconds for the extension to return the image
  int port = 0;          // the bridge port; 0: the default
  LogCallback log;
};

// Makes sure the bridge serves `port`, sends the prompt as a batch of one
// scene and returns the checked image bytes. Throws FlowBridgeError when the
// bridge cannot start or no extension is connected, FlowImageError when the
// extension fails the scene, does not return it in time, or returns no image.
std::string generate_image(std::string_view prompt, const GenerateOptions& options = {});

}  // namespace flow_image_client
