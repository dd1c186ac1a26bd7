// Clock helpers the desktop benches share: the time since a moment, and a wait for a condition polled finely
// enough that the poll itself adds little to the figure being taken.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

using BenchClock = std::chrono::steady_clock;

inline double ms_since(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// True once `done` holds, checked every `every` until `limit` has passed, then once more.
inline bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit,
                 std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto end = BenchClock::now() + limit;
  while (BenchClock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}
