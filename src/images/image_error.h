#pragma once
// The common kind of every failure to produce an image: each image back-end
// (the Cloudflare Worker route, the OpenAI-style endpoint, the local gateway,
// the browser extension and its bridge), the image entry point's check of a
// back-end's result, the real-photo search, and the readers and finishers of
// image bytes derive their own error from it. The image steps catch it to
// tell a failed image, which costs that image only, from a fault of their own.
// The WordPress upload's error is no image failure and stays apart.
#include "support/errors.h"

namespace image_error {

struct ImageError : TorvaneError {
  using TorvaneError::TorvaneError;
};

}  // namespace image_error
