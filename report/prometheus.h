// A result as Prometheus metrics, in the text exposition format that
// node_exporter's textfile collector reads: a fleet's monitoring sees each
// machine's scores, wrong runs and when it was last measured.
#pragma once

#include <iosfwd>

#include "measure/measurement.h"

namespace report {

void WritePrometheus(const measure::Measurement& measurement, std::ostream& out);

}  // namespace report
