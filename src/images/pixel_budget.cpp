#include "images/pixel_budget.h"

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "images/image_bytes.h"

namespace pixel_budget {
namespace {

std::mutex g_mu;
std::condition_variable g_room_freed;
// Guarded by g_mu:
std::uint64_t g_reserved = 0;
std::size_t g_holding = 0;
std::size_t g_waiting = 0;
std::uint64_t g_next_ticket = 0;  // reservations are served in the order they came
std::uint64_t g_serving = 0;
std::map<std::thread::id, std::size_t> g_held_by;  // reservations each thread holds

std::uint64_t room_in_force() {
  using namespace MagickCore;
  return std::max<std::uint64_t>(GetMagickResourceLimit(MemoryResource),
                                 GetMagickResourceLimit(DiskResource));
}

}  // namespace

struct Reservation::Held {
  std::uint64_t bytes = 0;
  bool counted = false;  // false: part of another reservation of its thread
  std::thread::id owner;
};

struct StepRoom::Open {
  unsigned pictures = 1;
  std::thread::id owner;
  bool sized = false;  // its first decode came (guarded by g_mu)
  Reservation room;    // set by that decode, on the owner's thread
};

namespace {

// The steps open on each thread, innermost last; guarded by g_mu.
std::map<std::thread::id, std::vector<StepRoom::Open*>> g_open;

}  // namespace

std::uint64_t picture_bytes(std::uint64_t pixels) { return pixels * BYTES_PER_PIXEL; }

std::uint64_t room() {
  image_bytes::install_coder_policy();
  return room_in_force();
}

Reservation::Reservation() = default;

Reservation::Reservation(std::uint64_t bytes) : held_(std::make_unique<Held>()) {
  image_bytes::install_coder_policy();
  held_->owner = std::this_thread::get_id();
  std::unique_lock lock(g_mu);
  std::size_t& on_this_thread = g_held_by[held_->owner];
  if (on_this_thread++ > 0) return;  // within the reservation its thread holds
  const std::uint64_t ticket = g_next_ticket++;
  ++g_waiting;
  g_room_freed.wait(lock, [&] {
    if (g_serving != ticket) return false;
    const std::uint64_t whole = room_in_force();
    held_->bytes = std::min(bytes, whole);
    return g_reserved <= whole && held_->bytes <= whole - g_reserved;
  });
  --g_waiting;
  ++g_serving;
  g_reserved += held_->bytes;
  ++g_holding;
  held_->counted = true;
  lock.unlock();
  g_room_freed.notify_all();  // the next in line may fit too
}

Reservation::~Reservation() {
  if (!held_) return;
  {
    std::lock_guard lock(g_mu);
    const auto it = g_held_by.find(held_->owner);
    if (it != g_held_by.end() && --it->second == 0) g_held_by.erase(it);
    if (held_->counted) {
      g_reserved -= held_->bytes;
      --g_holding;
    }
  }
  if (held_->counted) g_room_freed.notify_all();
}

Reservation::Reservation(Reservation&&) noexcept = default;

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    Reservation gone(std::move(*this));
    held_ = std::move(other.held_);
  }
  return *this;
}

std::uint64_t Reservation::bytes() const { return held_ && held_->counted ? held_->bytes : 0; }

StepRoom::StepRoom(unsigned pictures) : open_(std::make_unique<Open>()) {
  open_->pictures = pictures;
  open_->owner = std::this_thread::get_id();
  std::lock_guard lock(g_mu);
  g_open[open_->owner].push_back(open_.get());
}

StepRoom::~StepRoom() {
  {
    std::lock_guard lock(g_mu);
    const auto it = g_open.find(open_->owner);
    if (it != g_open.end()) {
      std::erase(it->second, open_.get());
      if (it->second.empty()) g_open.erase(it);
    }
  }
  open_.reset();  // gives its room back
}

std::uint64_t StepRoom::bytes() const { return open_->room.bytes(); }

Reservation for_decode(std::uint64_t pixels) {
  StepRoom::Open* step = nullptr;
  {
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(g_mu);
    const auto held = g_held_by.find(me);
    const auto open = g_open.find(me);
    if ((held == g_held_by.end() || held->second == 0) && open != g_open.end() &&
        !open->second.back()->sized) {
      step = open->second.back();
      step->sized = true;
    }
  }
  if (step) {
    step->room = Reservation(step->pictures * picture_bytes(pixels));
    return Reservation();  // the step's room holds this decode's picture
  }
  return Reservation(picture_bytes(pixels));
}

State state() {
  std::lock_guard lock(g_mu);
  return {.reserved = g_reserved, .holding = g_holding, .waiting = g_waiting};
}

}  // namespace pixel_budget
