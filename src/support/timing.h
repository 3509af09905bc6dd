#pragma once
// Injectable wall clock and sleeper, so that no test ever waits.
#include <functional>

namespace timing {

// Seconds since the Unix epoch, with a fraction.
using Clock = std::function<double()>;
// Blocks the calling thread for the given number of seconds.
using Sleeper = std::function<void(double)>;

double now();              // the real wall clock
void sleep_for(double s);  // the real sleep
inline Sleeper real_sleeper() { return &sleep_for; }

}  // namespace timing
