// Timing shared by the benchmarks: the performance counter, sides measured
// in alternating rounds, and each side's figures as a median with the
// spread across rounds.
//
// Every comparison runs its sides once per round, the first side of a round
// taking turns (round r starts with side r mod n), so that each side sees
// the same machine and no side always runs first after another. A warm-up
// round of every side comes first and is not counted.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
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

inline double microseconds(LONGLONG ticks) { return static_cast<double>(ticks) / ticksPerMicrosecond(); }

// The figures of one side, one per round, and what they show: the median
// and the interquartile range (the middle half of the rounds lies between
// `low` and `high`).
struct Summary {
  std::vector<double> rounds;
  double median = 0;
  double low = 0;
  double high = 0;
};

// The value at fraction `at` (0 to 1) of the sorted values, interpolated
// between neighbours.
inline double quantile(const std::vector<double>& sorted, double at) {
  if (sorted.empty()) return 0;
  const double position = at * static_cast<double>(sorted.size() - 1);
  const size_t below = static_cast<size_t>(position);
  const size_t above = std::min(below + 1, sorted.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

inline Summary summarize(std::vector<double> rounds) {
  Summary summary;
  summary.rounds = rounds;
  std::sort(rounds.begin(), rounds.end());
  summary.median = quantile(rounds, 0.5);
  summary.low = quantile(rounds, 0.25);
  summary.high = quantile(rounds, 0.75);
  return summary;
}

inline double median(std::vector<double> values) { return summarize(std::move(values)).median; }

// Round by round: `first` less `second`, and `first` over `second`. Since
// both sides of a round ran on the same machine moments apart, the spread of
// these is the spread of the comparison itself.
inline Summary difference(const Summary& first, const Summary& second) {
  std::vector<double> values;
  for (size_t r = 0; r < first.rounds.size() && r < second.rounds.size(); ++r) {
    values.push_back(first.rounds[r] - second.rounds[r]);
  }
  return summarize(values);
}

inline Summary ratio(const Summary& first, const Summary& second) {
  std::vector<double> values;
  for (size_t r = 0; r < first.rounds.size() && r < second.rounds.size(); ++r) {
    values.push_back(second.rounds[r] != 0 ? first.rounds[r] / second.rounds[r] : 0);
  }
  return summarize(values);
}

// "median [low-high]" with `decimals` digits after the point.
inline std::string show(const Summary& summary, int decimals = 2) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f [%.*f..%.*f]", decimals, summary.median, decimals, summary.low, decimals,
                summary.high);
  return text;
}

// A side as printed: its label and figures.
struct Row {
  std::string label;
  Summary summary;
};

// Prints the floor, then each row with its excess over the floor and its
// ratio to it, both taken round by round, in `unit`.
inline void printAgainst(const Row& floor, const std::vector<Row>& rows, const char* unit, int decimals = 2) {
  auto withUnit = [&](const Summary& summary) { return show(summary, decimals) + " " + unit; };
  std::printf("    %-42s %s\n", floor.label.c_str(), withUnit(floor.summary).c_str());
  for (const Row& row : rows) {
    std::printf("    %-42s %-30s excess %-28s ratio %s\n", row.label.c_str(), withUnit(row.summary).c_str(),
                withUnit(difference(row.summary, floor.summary)).c_str(), show(ratio(row.summary, floor.summary)).c_str());
  }
}

// Runs `run(side, warmUp)` for every side in every round, the warm-up round
// first, the first side of each round taking turns.
inline void alternate(size_t sides, int rounds, const std::function<void(size_t side, bool warmUp)>& run) {
  for (size_t side = 0; side < sides; ++side) run(side, true);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < sides; ++i) run((static_cast<size_t>(r) + i) % sides, false);
  }
}

// One timed operation and the untimed step that readies it (e.g. creating
// the key that the operation deletes).
struct Timed {
  std::function<void()> prepare;
  std::function<void()> run;
};

// Microseconds per operation of each side, over alternating rounds of
// `callsPerRound` calls.
inline std::vector<Summary> compare(const std::vector<Timed>& sides, int callsPerRound, int rounds) {
  const double perMicrosecond = ticksPerMicrosecond();
  std::vector<std::vector<double>> figures(sides.size());
  alternate(sides.size(), rounds, [&](size_t side, bool warmUp) {
    const Timed& timed = sides[side];
    LONGLONG total = 0;
    for (int i = 0; i < callsPerRound; ++i) {
      if (timed.prepare) timed.prepare();
      const LONGLONG start = now();
      timed.run();
      total += now() - start;
    }
    if (!warmUp) figures[side].push_back(static_cast<double>(total) / perMicrosecond / callsPerRound);
  });
  std::vector<Summary> summaries(figures.size());
  std::transform(figures.begin(), figures.end(), summaries.begin(), summarize);
  return summaries;
}

// A native measured three ways: through the tests' JNI double, through a
// near-free JNI environment, and as the bare Windows calls it makes.
struct NativeCase {
  const char* native;
  Timed throughDouble;
  Timed throughFree;
  Timed bare;
};

// Prints `title`, then each case against its bare calls.
inline void printNativeCases(const char* title, const std::vector<NativeCase>& cases, int callsPerRound, int rounds) {
  std::printf("%s\n", title);
  std::printf("(%s; %d rounds of %d calls per side, the sides alternating; microseconds per call: median "
              "[interquartile range]; excess and ratio over the bare calls, round by round)\n\n",
              sizeof(void*) == 4 ? "x86" : "x64", rounds, callsPerRound);
  for (const NativeCase& c : cases) {
    const std::vector<Summary> s = compare({c.bare, c.throughDouble, c.throughFree}, callsPerRound, rounds);
    std::printf("  %s\n", c.native);
    printAgainst({"bare Windows calls", s[0]},
                 {{"through the JNI double", s[1]}, {"through a near-free JNI environment", s[2]}}, "us");
  }
}

}  // namespace bench
