// What writing a page costs for the biggest result there is: an hour's
// stress test on 192 CPUs, its timeline sampled every second, with Debian's
// chart library inlined. Reports the page's size beside the time. And what
// each format costs for a per-core result of 192 CPUs, figures and syntax.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "measure/stress.h"
#include "report/formats.h"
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
    const report::PageContext context{.chartLibrary = {std::istreambuf_iterator<char>(library),
                                                       std::istreambuf_iterator<char>()}};
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream page;
        report::WriteHtml(measurement, context, page);
        bytes = page.str().size();
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageOfAnHourOn192Cpus)->Unit(benchmark::kMillisecond);

measure::Measurement PerCoreOn192Cpus() {
    measure::PerCoreResult result;
    for (int cpu = 0; cpu < 192; ++cpu) {
        result.cpus.push_back({.place = {.cpu = cpu, .core = cpu / 2, .kind = "performance"},
                               .series = fixtures::TenRuns(55 + cpu % 3),
                               .verdict = measure::CpuVerdict{}});
    }
    result.meanSpread = 0.0364;
    return fixtures::Taken(std::move(result));
}

void BM_PerCoreOn192Cpus(benchmark::State& state, const char* format) {
    const measure::Measurement measurement = PerCoreOn192Cpus();
    const report::Format& chosen = report::FormatNamed(format);
    for (auto _ : state) {
        std::ostringstream out;
        chosen.measurement(measurement, out);
        benchmark::DoNotOptimize(out.str());
    }
}
BENCHMARK_CAPTURE(BM_PerCoreOn192Cpus, text, "text")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PerCoreOn192Cpus, markdown, "markdown")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PerCoreOn192Cpus, csv, "csv")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PerCoreOn192Cpus, prometheus, "prometheus")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PerCoreOn192Cpus, json, "json")->Unit(benchmark::kMicrosecond);

}  // namespace
