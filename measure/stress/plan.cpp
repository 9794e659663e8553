/*
 * Tells whether the workload is the sole kernel; an empty list is not.
 */
#include "measure/stress/plan.h"

namespace measure::stress {

bool Plan::OnlyTheWorkload() const {
    return kernels.size() == 1 && kernels.front()->IsWorkload();
}

}  // namespace measure::stress
