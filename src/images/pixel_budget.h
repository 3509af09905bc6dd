#pragma once
// The room the image library has for pictures, shared by every step of the
// process. The library's memory and disk limits are the whole process's:
// pictures decoded on several threads at once (the article images run four
// at a time) draw on the same limits, and one that finds them spent is
// refused ("did not decode") although it would fit alone. So every decode
// reserves the library's bytes for its picture before it starts, and a step
// that keeps pictures beyond the decode (its copies, crops, layers) holds
// room for them until it ends (its pictures, and their files, are gone by
// then): a decode that would not fit beside the pictures already in flight
// waits until enough of them are done.
//
// The room is the larger of the library's memory and disk limits in force,
// read afresh for every reservation. A picture's pixels are kept in memory
// when the memory limit has room for them and in a file of the library's
// when the disk limit has: with everything reserved within the larger of the
// two, each picture finds one of them with room, whatever the order in which
// the pictures come and go. A reservation larger than the whole room gets the
// whole room (it waits until it is alone), so none waits for ever.
//
// Bounds: a reservation waits only for those that hold room (each held by a
// step bounded in time), in the order the reservations came: a large one is
// never passed for ever by small ones. A reservation made on a thread that
// already holds one is part of it and takes nothing more, so a step that
// calls another never waits for itself.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixel_budget {

// The library's bytes for one decoded picture of `pixels`: 8 a pixel (16-bit
// red, green, blue, alpha) and 2 for the colour index a CMYK or palette
// picture keeps beside them.
inline constexpr std::uint64_t BYTES_PER_PIXEL = 10;
std::uint64_t picture_bytes(std::uint64_t pixels);

// The room of the limits in force: the larger of the library's memory and
// disk limits (starts the library).
std::uint64_t room();

// Room held while it lives; given back on destruction, on any thread.
class Reservation {
 public:
  Reservation();  // holds nothing
  // Waits until `bytes` (at most room()) fit beside the reservations held;
  // takes nothing when its thread holds room already.
  explicit Reservation(std::uint64_t bytes);
  ~Reservation();
  Reservation(Reservation&&) noexcept;
  Reservation& operator=(Reservation&&) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  // The bytes it holds (0 for one within another on the same thread).
  std::uint64_t bytes() const;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// A step's room: opened before the step decodes, without bytes; the step's
// first decode on its thread reserves its picture times `pictures` for it
// (the picture and the copies the step makes of it at once), and the step
// holds them until it ends, wherever it ends. A step that decodes nothing
// holds nothing.
class StepRoom {
 public:
  explicit StepRoom(unsigned pictures);
  ~StepRoom();
  StepRoom(const StepRoom&) = delete;
  StepRoom& operator=(const StepRoom&) = delete;

  // The bytes it holds (0 before its first decode).
  std::uint64_t bytes() const;

  struct Open;  // its state, as the steps open on its thread list it

 private:
  std::unique_ptr<Open> open_;
};

// The room of one decode of `pixels`: reserved for the step open on this
// thread when it has none yet (the decode then takes nothing more), nothing
// when the thread holds room already, else the decode's own.
Reservation for_decode(std::uint64_t pixels);

// What is held and waiting now, for tests and notes.
struct State {
  std::uint64_t reserved = 0;  // bytes held by every reservation
  std::size_t holding = 0;     // reservations that hold bytes
  std::size_t waiting = 0;     // reservations waiting for room
};
State state();

}  // namespace pixel_budget
