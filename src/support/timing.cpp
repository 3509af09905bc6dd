#include "support/timing.h"

#include <chrono>
#include <thread>

namespace timing {

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void sleep_for(double s) {
  if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

}  // namespace timing

#include <cmath>
#include <ctime>

namespace timing {

std::string format_time(double epoch_seconds, const char* format, bool local) {
  const std::time_t t = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm tm{};
#if defined(_WIN32)
  if (local) localtime_s(&tm, &t);
  else gmtime_s(&tm, &t);
#else
  if (local) localtime_r(&t, &tm);
  else gmtime_r(&t, &tm);
#endif
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace timing
