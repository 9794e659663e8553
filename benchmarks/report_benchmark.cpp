// What writing a page costs for the biggest result there is: an hour's
// stress test on 192 CPUs, its timeline sampled every second, with Debian's
// chart library inlined. Reports the page's size beside the time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "measure/stress.h"
#include "report/html.h"
#include "tests/support/report_fixtures.h"

namespace {

measure::Measurement HourOn192Cpus() {
    measure::Measurement m;
    m.result = fixtures::HourOn192Cpus();
    return m;
}

void BM_PageOfAnHourOn192Cpus(benchmark::State& state) {
    const measure::Measurement measurement = HourOn192Cpus();
    std::ifstream library("/usr/share/javascript/chart.js/chart.min.js", std::ios::binary);
    const report::PageContext context{
        .chartLibrary = {std::istreambuf_iterator<char>(library), std::istreambuf_iterator<char>()}};
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream page;
        report::WriteHtml(measurement, context, page);
        bytes = page.str().size();
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageOfAnHourOn192Cpus)->Unit(benchmark::kMillisecond);

}  // namespace
