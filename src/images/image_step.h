#pragma once
// One article's AI images as both writing tools make them: generation with
// one quick retry, the finishing and upload of one image (an image whose
// upload failed is kept for its place and uploaded again instead of being
// made anew), the first attempts that share the stop of a spent image
// allowance, the pool that runs them a few at a time, and the retry passes
// that give the failed images more chances after pauses.
//
// What the two tools do differently stays with their callers, as options and
// hooks: which places an article has (the Custom Writer's sections and recipe
// images, the list's facets), how their prompts are written, the lines that
// name them, and where the made images go.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images/cf_image_client.h"
#include "images/image_provider.h"
#include "publishing/wp_client.h"
#include "support/config_manager.h"
#include "support/log.h"
#include "support/timing.h"

namespace image_step {

// Where an image goes in its article: the hero (the featured image), or the
// slot at this index (a section of an article, a facet of a list). A kept
// image belongs to its place, never to its file name, which places may share.
struct Place {
  std::optional<std::size_t> slot;  // nullopt: the hero
  bool hero() const { return !slot; }
  auto operator<=>(const Place&) const = default;
};
inline constexpr Place HERO{};

// Why an attempt made no image: the image allowance is spent (or every
// Worker failed), or any other failure.
enum class Failure { Quota, Error };

// What one attempt at one place gave.
struct Outcome {
  Place place;
  std::optional<wp_client::UploadedMedia> media;  // present exactly when status is nullopt
  std::optional<Failure> status;
};

// Whether an upload can be placed: WordPress named its address.
bool usable(const std::optional<wp_client::UploadedMedia>& media);

// One file for the site's media library.
struct MediaUpload {
  std::string site_url;
  std::string username;
  std::string app_password;
  std::string_view bytes;
  std::string filename;
  std::string content_type;
  std::string alt_text;
  std::string caption_html;
};

// What the step calls outside itself; empty members: the image back-end
// named by the settings, the WordPress client and the real sleep.
struct Hooks {
  std::function<std::string(const config_manager::Config&, std::string_view prompt,
                            const image_provider::GenerateOptions&)>
      generate;
  std::function<wp_client::UploadedMedia(const MediaUpload&)> upload;
  timing::Sleeper sleep;
};

// The values one article's images are made with.
struct Options {
  std::string site_url, username, app_password;  // where the images are uploaded
  // Called from the pool's threads as well: callers hand in a log that
  // takes one line at a time (one_line_at_a_time). May be empty.
  LogCallback log;
  // Every generation's steps, model and services; the shape, the featured
  // flag and the log come from each image.
  image_provider::GenerateOptions generation;
  std::string watermark;  // a bare domain stamped on every image; empty: none
  // A caption that was asked for but could not be drawn is told in a note
  // naming the image library.
  bool note_skipped_caption = false;
  Hooks hooks;
};

// One image to make and upload.
struct ImageRequest {
  std::string prompt;
  std::string filename_hint;        // the file is named by its slug, at most 60 characters
  std::string overlay_text;         // drawn onto the image; empty: none
  std::string position = "bottom";  // of the caption: "center" or "bottom"
  std::string alt_text;             // stored on the media item; empty: none
  int width = 1024;                 // the finished image's size
  int height = 576;
  std::string aspect_ratio = "16:9";  // asked of the browser back-end
  bool is_featured = false;           // told to the browser back-end
};

// The lines a first attempt writes (log lines, without their ends).
struct AttemptLines {
  std::string starting;  // before the image is made; empty: none
  // The lines for the stop of the allowance, given its error.
  std::function<void(const cf_image_client::QuotaExhaustedError&)> stopped;
  // The line for any other failure, given the reason.
  std::function<std::string(const std::string& why)> failed;
  // A fault that is neither an image failure nor the upload's is told as
  // "unexpected error: " and its message; otherwise by its message alone.
  bool name_unexpected = false;
};

// The image operations of one article, bound to its values. Attempts may run
// on several threads at once; they share the kept images and the stop.
class Step {
 public:
  Step(const config_manager::Config& cfg, Options options);
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // The image bytes, tried once more after 3 seconds when the first try
  // fails for another reason than the stop (whose error passes at once).
  std::string generate_with_retry(const ImageRequest& request);
  // Generated, fitted, captioned, stamped, encoded (WebP when the settings
  // say so, read afresh for every image) and uploaded. When only the upload
  // fails, the finished image is kept for `place`, and the next call for it
  // uploads that image again. Throws what generation or the upload threw.
  wp_client::UploadedMedia make_and_upload(const Place& place, const ImageRequest& request);

  // The first attempt at a place: nothing when the stop was met before (the
  // status Quota, no line); otherwise the image of `request` (asked for
  // inside the guard). The stop sets the shared flag; every failure is
  // logged and reported as a status, never thrown.
  Outcome first_attempt(const Place& place, const std::function<ImageRequest()>& request,
                        const AttemptLines& lines);
  // A later attempt: does not look at the stop and writes no line; every
  // failure is reported as a status.
  Outcome attempt(const Place& place, const std::function<ImageRequest()>& request);

  // Whether a first attempt met the stop.
  bool stopped() const;
  // The first stop error an attempt met, if any.
  std::optional<cf_image_client::QuotaExhaustedError> stop_error() const;

 private:
  struct Kept {
    std::string bytes, filename, content_type, alt_text;
  };
  wp_client::UploadedMedia upload(const Place& place, Kept kept);
  void note_stop(const cf_image_client::QuotaExhaustedError& e, bool first);
  void log(const std::string& line) const;

  const config_manager::Config& cfg_;
  Options o_;
  mutable std::mutex stop_lock_;
  bool stopped_ = false;                                            // guarded by stop_lock_
  std::optional<cf_image_client::QuotaExhaustedError> stop_error_;  // guarded by stop_lock_
  std::mutex kept_lock_;
  std::map<Place, Kept> kept_;  // made, upload failed; guarded by kept_lock_
};

// How a batch of attempts runs: on a pool of at most `threads` threads, the
// outcomes taken as the attempts end; or, one_at_a_time, in order on the
// calling thread (the browser back-end makes one picture at a time).
struct Batch {
  std::size_t threads = 1;
  bool one_at_a_time = false;
};

// Runs `attempt` for every place and hands each outcome to `take` on the
// calling thread, one at a time. An exception an attempt throws is thrown
// again here, after every attempt already started has ended.
void run_each(const std::vector<Place>& places, const Batch& batch,
              const std::function<Outcome(const Place&)>& attempt,
              const std::function<void(const Outcome&)>& take);

struct RetryOptions {
  std::vector<int> pauses{5, 15};  // seconds before each pass; one pass each
  std::size_t threads = 1;         // the cap of every pass's pool
  bool one_at_a_time = false;      // as in Batch
  // The places still to do after a pass keep the order they were given in;
  // otherwise they follow the order in which that pass's attempts ended.
  bool keep_order = false;
  // A place whose attempt met the stop stays on the list and is named in the
  // closing line; otherwise it is dropped.
  bool name_stopped = false;
  std::function<std::string(const Place&)> label;  // a place in the closing line
  std::function<void()> on_stop;  // after the pass in which an attempt met the stop
  LogCallback log;
  timing::Sleeper sleep;  // empty: the real sleep
};

// The retry passes over `todo`: before each pass its pause, then `retry` for
// every place still to do; `recovered` is told of each image made. The passes
// end when nothing is left or an attempt met the stop; a line then names the
// places still without an image. Returns whether the stop was met.
bool retry_passes(
    std::vector<Place> todo, const std::function<Outcome(const Place&)>& retry,
    const std::function<void(const Place&, const wp_client::UploadedMedia&)>& recovered,
    const RetryOptions& options);

}  // namespace image_step
