// The system report alone: no figures beyond the system's own.
#include "report/figures.h"

namespace report {

ModeFigures DescribeMode(const measure::SystemOnlyResult&, const Variation&) {
    return {};
}

}  // namespace report
