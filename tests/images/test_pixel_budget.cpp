// The room the image library has for pictures, shared by the steps of the
// process: reservations in turn, steps sized by their first decode, and the
// image steps four at once under limits that hold two of their pictures.
#include "images/pixel_budget.h"

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostile_images.h"
#include "image_test_support.h"
#include "images/custom_writer_images.h"
#include "images/image_bytes.h"
#include "images/image_overlay.h"
#include "test_env.h"

namespace {

using pixel_budget::Reservation;

constexpr std::uint64_t kMB = 1 << 20;

// A reservation on a thread of its own, held until it is let go.
class Holder {
 public:
  explicit Holder(std::uint64_t bytes)
      : thread_([this, bytes, go = release_.get_future()] {
          Reservation r(bytes);
          held_ = r.bytes();
          got_ = true;
          go.wait();
        }) {}
  ~Holder() {
    release();
    thread_.join();
  }
  bool got() const { return got_; }
  std::uint64_t held() const { return held_; }
  void release() {
    if (!released_.exchange(true)) release_.set_value();
  }

 private:
  std::atomic<bool> got_{false};
  std::atomic<std::uint64_t> held_{0};
  std::promise<void> release_;
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace

// A reservation that does not fit beside those held waits, and the ones
// after it wait behind it even when they would fit: they are served in the
// order they came, as room is given back.
TEST(PixelBudget, ReservationsWaitForRoomInTheOrderTheyCame) {
  const image_test::LibraryLimits limits(64 << 10, 3 * kMB);
  ASSERT_EQ(pixel_budget::room(), 3 * kMB);
  auto first = std::make_unique<Holder>(2 * kMB);
  ASSERT_TRUE(testkit::wait_until([&] { return first->got(); }));
  Holder second(2 * kMB);
  ASSERT_TRUE(testkit::wait_until([] { return pixel_budget::state().waiting == 1; }));
  Holder third(kMB / 2);
  ASSERT_TRUE(testkit::wait_until([] { return pixel_budget::state().waiting == 2; }));
  EXPECT_FALSE(second.got());
  EXPECT_FALSE(third.got()) << "a small reservation went before a large one that came first";
  first.reset();
  ASSERT_TRUE(testkit::wait_until([&] { return second.got() && third.got(); }));
  const pixel_budget::State now = pixel_budget::state();
  EXPECT_EQ(now.reserved, 2 * kMB + kMB / 2);
  EXPECT_EQ(now.holding, 2u);
  EXPECT_EQ(now.waiting, 0u);
}

// More than the whole room gets the whole room, once nothing else is held;
// a reservation within one its thread holds takes nothing and never waits.
TEST(PixelBudget, TooLargeWaitsToBeAloneAndNestedTakesNothing) {
  const image_test::LibraryLimits limits(64 << 10, 3 * kMB);
  auto small = std::make_unique<Holder>(kMB);
  ASSERT_TRUE(testkit::wait_until([&] { return small->got(); }));
  Holder large(100 * kMB);
  ASSERT_TRUE(testkit::wait_until([] { return pixel_budget::state().waiting == 1; }));
  small.reset();
  ASSERT_TRUE(testkit::wait_until([&] { return large.got(); }));
  EXPECT_EQ(large.held(), 3 * kMB);
  large.release();
  ASSERT_TRUE(testkit::wait_until([] { return pixel_budget::state().holding == 0; }));

  Reservation outer(3 * kMB);
  EXPECT_EQ(outer.bytes(), 3 * kMB);
  const Reservation inner(2 * kMB);  // the room is full: it would wait for ever
  EXPECT_EQ(inner.bytes(), 0u);
  EXPECT_EQ(pixel_budget::state().reserved, 3 * kMB);
}

// A step's room is sized by its first decode (its picture times the
// pictures it holds), later decodes take nothing more, and all of it is
// given back when the step ends, on whichever thread.
TEST(PixelBudget, AStepsRoomIsSizedByItsFirstDecode) {
  const std::string png = hostile_image::solid(100, 80, "PNG");
  ASSERT_EQ(pixel_budget::state().reserved, 0u);
  auto room = std::make_unique<pixel_budget::StepRoom>(2);
  EXPECT_EQ(room->bytes(), 0u);
  const Magick::Image picture = image_bytes::decode(png);
  EXPECT_EQ(room->bytes(), 2 * pixel_budget::picture_bytes(100 * 80));
  image_bytes::check(hostile_image::solid(300, 200, "PNG"));
  EXPECT_EQ(pixel_budget::state().reserved, room->bytes());
  std::thread([r = std::move(room)]() mutable { r.reset(); }).join();
  EXPECT_EQ(pixel_budget::state().reserved, 0u);
  // A check alone holds its picture's room while it decodes only.
  image_bytes::check(png);
  EXPECT_EQ(pixel_budget::state().reserved, 0u);
}

// Four image steps at once, as the article images run, under limits that
// hold two of their pictures at a time: none is refused, they wait for
// room instead, and no file of the library's outlives them.
TEST(PixelBudget, FourStepsAtOnceAreNeverRefusedForRoom) {
  Magick::Image noisy = hostile_image::noise(400, 300);
  const std::string png = hostile_image::blob_of(noisy, "PNG");
  const std::string jpeg = hostile_image::blob_of(noisy, "JPEG");
  noisy = Magick::Image();
  // Two pictures' room (the library itself takes 8 bytes a pixel of them).
  const image_test::LibraryLimits limits(64 << 10,
                                         2 * pixel_budget::picture_bytes(400 * 300) + 64 * 1024);
  const struct {
    const char* what;
    std::function<bool()> step;  // true: done, false: refused
  } steps[] = {
      {"check",
       [&] {
         try {
           image_bytes::check(png);
           return true;
         } catch (const image_bytes::ImageBytesError&) {
           return false;
         }
       }},
      {"WebP", [&] { return custom_writer::to_webp(jpeg).content_type == "image/webp"; }},
      {"overlay", [&] { return image_overlay::add_text_overlay(png, "A title") != png; }},
      {"finished and WebP",
       [&] {
         const auto finished =
             image_overlay::finish(png, {.text = "A title", .domain = "example.com"});
         return finished.overlaid && custom_writer::to_webp(finished).content_type == "image/webp";
       }},
  };
  for (const auto& s : steps) {
    std::atomic<int> refused{0};
    std::latch start(4);
    std::vector<std::thread> four;
    for (int i = 0; i < 4; ++i)
      four.emplace_back([&] {
        start.arrive_and_wait();
        if (!s.step()) ++refused;
      });
    for (auto& t : four) t.join();
    EXPECT_EQ(refused, 0) << s.what;
    EXPECT_EQ(limits.files(), std::vector<std::string>{}) << s.what;
    EXPECT_EQ(pixel_budget::state().reserved, 0u) << s.what;
  }
}
