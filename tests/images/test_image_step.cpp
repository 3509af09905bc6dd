// The image step both writing tools share: how a first attempt tells a
// failed image from a fault of another kind, and what the retry passes leave
// in their closing line.
#include "images/image_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "images/image_error.h"

namespace {

using config_manager::Config;
using image_step::Failure;
using image_step::Outcome;
using image_step::Place;

// A back-end that is yet to be written: its error is only of the common kind.
struct NewBackEndError : image_error::ImageError {
  using ImageError::ImageError;
};

struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  LogCallback log() {
    return [this](const std::string& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
    };
  }
};

TEST(ImageStepAttempts, AFailedImageIsToldInItsOwnWordsAndOnlyAFaultIsCalledUnexpected) {
  struct Case {
    const char* name;
    std::function<void()> generation;  // throws, or does nothing
    std::function<void()> upload;
    bool name_unexpected;
    std::string told;
  };
  const auto fine = [] {};
  const Case cases[] = {
      {"a new back-end", [] { throw NewBackEndError("The new back-end is busy."); }, fine, true,
       "The new back-end is busy."},
      {"the upload", fine, [] { throw wp_client::WPError("WordPress refused the upload."); }, true,
       "WordPress refused the upload."},
      {"a fault", [] { throw std::logic_error("index out of range"); }, fine, true,
       "unexpected error: index out of range"},
      {"a fault, told by its message", [] { throw std::logic_error("index out of range"); }, fine,
       false, "index out of range"},
      {"something that is no exception", [] { throw 42; }, fine, true, "unexpected error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines out;
    Config cfg(Json{{"image_webp_enabled", false}});
    image_step::Step step(
        cfg, {.log = out.log(),
              .hooks = {
                  .generate =
                      [&](const Config&, std::string_view, const image_provider::GenerateOptions&) {
                        c.generation();
                        return image_test::png(32, 18);
                      },
                  .upload =
                      [&](const image_step::MediaUpload&) {
                        c.upload();
                        return wp_client::UploadedMedia{7, "https://site.test/7.png"};
                      },
                  .sleep = [](double) {}}});
    const Outcome o =
        step.first_attempt(Place{3}, [] { return image_step::ImageRequest{.prompt = "a kite"}; },
                           {.starting = "starting",
                            .failed = [](const std::string& why) { return "failed (" + why + ")"; },
                            .name_unexpected = c.name_unexpected});
    EXPECT_EQ(o.status, Failure::Error);
    EXPECT_FALSE(o.media);
    EXPECT_EQ(o.place, Place{3});
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines.front(), "starting");
    EXPECT_EQ(out.lines.back(), "failed (" + c.told + ")");
    EXPECT_FALSE(step.stopped());
  }
}

// What the closing line names: the places still without an image, in the
// order they were given in or in the order their last attempts ended.
TEST(ImageStepRetryPasses, TheClosingLineKeepsTheGivenOrderOrTheOrderOfEnding) {
  struct Case {
    bool keep_order;
    const char* line;
  };
  const Case cases[] = {
      {true, "  2 image(s) still failed after retries; publishing without them: slot 0, slot 1"},
      {false, "  2 image(s) still failed after retries; publishing without them: slot 1, slot 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep_order ? "given order" : "order of ending");
    Lines out;
    // Two threads: slot 0 waits while slot 1 fails and slot 2 is made after
    // it on the other thread; slot 2's recovery lets slot 0 fail last.
    std::promise<void> slot2_taken;
    std::shared_future<void> go = slot2_taken.get_future().share();
    const auto retry = [&](const Place& p) -> Outcome {
      if (*p.slot == 0 && go.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        ADD_FAILURE() << "slot 2 was never recovered";
      if (*p.slot == 2) return {p, wp_client::UploadedMedia{9, "https://site.test/9.png"}, {}};
      return {p, std::nullopt, Failure::Error};
    };
    std::vector<Place> recovered;
    const bool stopped = image_step::retry_passes(
        {Place{0}, Place{1}, Place{2}}, retry,
        [&](const Place& p, const wp_client::UploadedMedia&) {
          recovered.push_back(p);
          slot2_taken.set_value();
        },
        {.pauses = {5},
         .threads = 2,
         .keep_order = c.keep_order,
         .label = [](const Place& p) { return "slot " + std::to_string(*p.slot); },
         .log = out.log(),
         .sleep = [](double) {}});
    EXPECT_FALSE(stopped);
    EXPECT_EQ(recovered, (std::vector<Place>{Place{2}}));
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "  Retrying 3 image(s) that failed earlier (pass 1, after a 5s pause)...",
                  "    Recovered on retry (media 9).", c.line}));
  }
}

// An attempt that meets the stop ends the passes; the place is named or
// dropped as asked.
TEST(ImageStepRetryPasses, TheStopEndsThePassesAndItsPlaceIsNamedOnlyWhenAsked) {
  for (const bool name_stopped : {true, false}) {
    SCOPED_TRACE(name_stopped ? "named" : "dropped");
    Lines out;
    std::vector<double> sleeps;
    int stops = 0;
    const bool stopped = image_step::retry_passes(
        {image_step::HERO},
        [](const Place& p) -> Outcome {
          return {p, std::nullopt, Failure::Quota};
        },
        [](const Place&, const wp_client::UploadedMedia&) { ADD_FAILURE() << "nothing was made"; },
        {.pauses = {5, 15},
         .name_stopped = name_stopped,
         .label = [](const Place&) { return std::string("hero"); },
         .on_stop = [&] { ++stops; },
         .log = out.log(),
         .sleep = [&](double s) { sleeps.push_back(s); }});
    EXPECT_TRUE(stopped);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(sleeps, (std::vector<double>{5}));
    std::vector<std::string> want{
        "  Retrying 1 image(s) that failed earlier (pass 1, after a 5s pause)..."};
    if (name_stopped)
      want.push_back("  1 image(s) still failed after retries; publishing without them: hero");
    EXPECT_EQ(out.lines, want);
  }
}

}  // namespace
