// The workload's operations written out plainly, apart from the engine, so
// that the engine's speed can be compared with what a straightforward
// compilation of the same work costs.
#pragma once

#include "bench/workload.h"

namespace engine_reference {

// The same four stages in the same loop order, giving bit for bit the
// engine's result.
void RunWorkload(bench::TBenchMatrix& matrix);

}  // namespace engine_reference
