// Timing shared by the benchmarks: the performance counter, medians, and
// the comparison of two operations over alternating rounds.
#pragma once

#include <windows.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

inline LONGLONG now() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

inline double ticksPerMicrosecond() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(frequency.QuadPart) / 1e6;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One timed operation and the untimed step that readies it (e.g. creating
// the key that the operation deletes).
struct Timed {
  std::function<void()> prepare;
  std::function<void()> run;
};

// Microseconds per operation of each side: the medians over `rounds`
// rounds, the two sides measured in alternating rounds so that both see the
// same machine, after one round each to warm up.
inline std::pair<double, double> compare(const Timed& first, const Timed& second, int callsPerRound, int rounds) {
  const double perMicrosecond = ticksPerMicrosecond();
  auto round = [&](const Timed& timed) {
    LONGLONG total = 0;
    for (int i = 0; i < callsPerRound; ++i) {
      if (timed.prepare) timed.prepare();
      const LONGLONG start = now();
      timed.run();
      total += now() - start;
    }
    return static_cast<double>(total) / perMicrosecond / callsPerRound;
  };
  round(first);
  round(second);
  std::vector<double> a;
  std::vector<double> b;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(round(first));
    b.push_back(round(second));
  }
  return {median(a), median(b)};
}

}  // namespace bench
