// How large, long and many the figures and texts of a result from outside
// may be. A results site ranks and shows what it is given: one processor
// name of a page's length, a CPU numbered in the billions or a clock of
// 1e300 GHz would take over the pages and rankings that everyone reads.
// Import and upload hold a result to these same bounds; what this program
// measures on any machine Linux runs on stays well within them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "measure/measurement.h"

namespace record {

// Linux's own most (CONFIG_NR_CPUS): CPU numbers are below it and no list
// of CPUs is longer.
inline constexpr int MostCpus = 8192;

// In characters: a name (a processor model, a board, a kernel, a governor)
// and a label are a line in a table; a sentence (a warning's text, the
// build's flags) a line under it. A warning that names CPUs one by one
// may take a few words for each CPU of the machine besides.
inline constexpr std::size_t LongestName = 200;
inline constexpr std::size_t LongestLabel = 200;
inline constexpr std::size_t LongestSentence = 1000;
inline constexpr std::size_t LongestWordsPerCpu = 40;

// Pellucor did not exist before; a clock may run a little ahead.
inline constexpr int FirstYear = 2000;
inline constexpr std::chrono::hours FurthestAhead{24};

inline constexpr double LeastGhz = 0.01;
inline constexpr double MostGhz = 20.0;
inline constexpr double LeastCelsius = -50.0;
inline constexpr double MostCelsius = 150.0;
// Every package of the largest machines together.
inline constexpr double MostWatts = 100'000.0;

// Throws FormatError, naming the field and its bound, where `read` holds a
// figure or a text beyond them.
void CheckBounds(const measure::Measurement& read);
void CheckLabel(std::string_view label);

}  // namespace record
