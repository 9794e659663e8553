// Each CPU of a per-core, all-cores or stress result judged against the
// others of its kind, once the result is complete.
#pragma once

#include <cstdint>
#include <map>

#include "measure/conditions.h"
#include "measure/registry.h"

namespace measure {

void JudgeCpus(ModeResult& result, const Conditions& conditions,
               const std::map<int, std::uint64_t>& machineChecksByCpu);

}  // namespace measure
