#include "report/html.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string_view>
#include <tuple>

#include "measure/sentences.h"
#include "measure/statistics.h"
#include "record/result_json.h"
#include "report/figures.h"
#include "report/figures/cells.h"
#include "report/text.h"
#include "report/utf8.h"
#include "sys/translation.h"

namespace report {
namespace {

using record::Json;
using record::JsonLine;

constexpr std::string_view ThisColour = "#e8871e";
constexpr std::string_view ReferenceColour = "#8a8f98";
constexpr std::string_view FleetColour = "#3d7dd8";
constexpr std::string_view WrongColour = "#d62c2c";

// What a result's page adds to the look every page shares.
constexpr std::string_view Style = R"(
#score { font-size: 2.2em; font-weight: 600; margin: 0.2em 0; }
.chart { position: relative; height: 22em; }
th:first-child, td:first-child { text-align: left; }
pre { background: var(--panel); padding: 0.8em; overflow-x: auto; font-size: 0.85em; }
.strip { display: flex; flex-wrap: wrap; gap: 2px; }
.strip div { width: 1.1em; height: 2.2em; border-radius: 2px; }
td[data-field="verdict"]:not([data-value="ok"]) { font-weight: 600; }
td[data-value="faulty"] { color: #d62c2c; }
ul.warnings li { margin: 0.2em 0; }
@media print {
  pre { background: none; border: 1px solid #999; }
  h2 { break-after: avoid; }
  .chart, table, .strip { break-inside: avoid; }
}
)";

// Draws every chart the page lists, then says how many it drew: a page
// that opens from a file has nothing else to wait for.
constexpr std::string_view DrawCharts = R"(
(function () {
  const charts = JSON.parse(document.getElementById('pellucor-charts').textContent);
  const style = getComputedStyle(document.documentElement);
  Chart.defaults.color = style.getPropertyValue('--fg').trim();
  Chart.defaults.borderColor = style.getPropertyValue('--grid').trim();
  Chart.defaults.animation = false;
  Chart.defaults.maintainAspectRatio = false;
  for (const chart of charts) {
    new Chart(document.getElementById(chart.id), chart.config);
  }
  document.documentElement.dataset.chartsDrawn = String(charts.length);
})();
)";

std::string HtmlEscaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Text from outside (a host or processor name, a label) shows its control
// characters escaped, as the text report shows them.
std::string Escaped(std::string_view text) {
    return HtmlEscaped(Printable(text));
}

// JSON inside a <script> element, where the HTML parser reads it before
// JSON.parse does: "</script>" would end the element early, and "<!--"
// followed by "<script" would make it swallow the rest of the page with the
// scripts that draw the charts. None of "<", ">" and "&" is left as it is,
// nor U+2028 and U+2029, which end a line in older JavaScript. Outside
// strings JSON holds none of them, so each becomes a string's escape.
std::string ScriptJson(const Json& json) {
    const std::string line = JsonLine(json);
    std::string text;
    for (std::size_t i = 0; i < line.size();) {
        const Utf8Step step = NextUtf8(line, i);
        const char32_t c = step.character.value_or(0);
        if (c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
            text += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
        } else {
            text.append(line, i, step.length);
        }
        i += step.length;
    }
    return text;
}

double Ms(double us) {
    return std::round(us / 10.0) / 100.0;
}

struct HtmlPage {
    std::string title;
    std::string body;
    Json charts = Json::array();

    void Section(std::string_view heading, std::string_view content) {
        body += fmt::format("<h2>{}</h2>\n{}\n", HtmlEscaped(heading), content);
    }

    // A canvas for the chart; the chart itself is drawn once the page loads.
    std::string Canvas(const std::string& id, Json config, const std::string& height = "") {
        charts.push_back({{"id", id}, {"config", std::move(config)}});
        return fmt::format("<div class=\"chart\"{}><canvas id=\"{}\" role=\"img\"></canvas></div>",
                           height.empty() ? "" : fmt::format(" style=\"height:{}\"", height), id);
    }
};

// Every bar named, however many, and the legend saying what each colour
// and mark is; the value axis from zero, where a gap reads at its size.
Json BarOptions(std::string_view axis, bool horizontal) {
    Json value = {{"beginAtZero", true}, {"title", {{"display", true}, {"text", axis}}}};
    Json category = {{"ticks", {{"autoSkip", false}}}};
    return {{"indexAxis", horizontal ? "y" : "x"},
            // Each entry drawn as its mark is: a box, a triangle, a dot.
            {"plugins", {{"legend", {{"display", true}, {"labels", {{"usePointStyle", true}}}}}}},
            {"scales", {{horizontal ? "x" : "y", value}, {horizontal ? "y" : "x", category}}}};
}

// A bar dataset that shares its places with the others, each bar where its
// value is not null: the colour says which dataset a bar is of, and the
// legend says what the colour means.
Json OverlaidBars(std::string_view label, Json values, std::string_view colour) {
    return {{"label", label},       {"data", std::move(values)}, {"backgroundColor", colour},
            {"pointStyle", "rect"}, {"grouped", false},          {"barPercentage", 0.6}};
}

Json NullsBut(std::size_t count, std::size_t at, Json value) {
    Json values(count, nullptr);
    values[at] = std::move(value);
    return values;
}

// Room for every bar's name beside a horizontal bar.
std::string HeightForBars(std::size_t bars) {
    return fmt::format("{:.1f}em", std::max(22.0, 5.0 + 1.6 * static_cast<double>(bars)));
}

// This result among the history's other machines of its mode, each by its
// median: results of today, on one scale from zero, so that their
// differences read at their size.
std::string RankingChart(const measure::Measurement& m, const PageContext& context,
                         HtmlPage& page) {
    const auto score = m.Headline().us;
    if (!score) {
        return "";
    }
    struct Bar {
        std::string label;
        double ms;
        bool ours;
    };
    std::vector<Bar> bars{{_("This result"), Ms(*score), true}};
    const std::string mode(m.Mode().name);
    for (const auto& model : context.machines) {
        for (const auto& machine : model.machines) {
            // Only a machine with an undisturbed result has a median to draw.
            if (const auto found = machine.modes.find(mode);
                found != machine.modes.end() && found->second.medianUs && !machine.thisMachine) {
                bars.push_back({machine.name.value_or(machine.key.substr(0, 16)),
                                Ms(*found->second.medianUs), false});
            }
        }
    }
    if (bars.size() < 2) {
        return "";
    }
    std::ranges::sort(bars, {}, &Bar::ms);
    Json labels = Json::array(), ours(bars.size(), nullptr), theirs(bars.size(), nullptr);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        labels.push_back(bars[i].label);
        (bars[i].ours ? ours : theirs)[i] = bars[i].ms;
    }
    Json config = {{"type", "bar"},
                   {"data",
                    {{"labels", labels},
                     {"datasets",
                      {OverlaidBars(_("this result"), ours, ThisColour),
                       OverlaidBars(_("another machine of the history: the median of its results"),
                                    theirs, FleetColour)}}}},
                   {"options", BarOptions(_("ms a run (smaller is faster)"), true)}};
    return page.Canvas("ranking", std::move(config), HeightForBars(bars.size()));
}

// The window's table of processors of 2003, apart from today's machines: on
// one axis with them a result of today would be a sliver.
std::string ReferenceTable(const measure::Measurement& m) {
    const auto score = m.Headline().us;
    if (!score || *score <= 0) {
        return "";
    }
    auto references = analysis::ReferenceScores();
    std::ranges::sort(references, {}, &analysis::ReferenceScore::ms);
    std::string rows;
    for (const auto& reference : references) {
        rows +=
            fmt::format("<tr><td>{}</td><td>{}</td><td>{:.1f}</td></tr>\n",
                        Escaped(reference.processor), reference.ms, 1000.0 * reference.ms / *score);
    }
    return fmt::format(
        "<p class=\"muted\">{}</p>\n<table class=\"reference\"><tr><th>{}</th><th>{}</th>"
        "<th>{}</th></tr>\n{}</table>\n",
        fmt::format(fmt::runtime(_("Measured on processors of 2003 with the same workload; this "
                                   "result takes {:.2f} ms a run.")),
                    Ms(*score)),
        _("Processor"), _("ms a run"), _("Times as long as this result"), rows);
}

// Grouped by kind and package, so that a hybrid processor's cores of a kind
// stand together.
std::vector<const measure::CpuSeries*> Grouped(std::vector<const measure::CpuSeries*> grouped) {
    std::ranges::stable_sort(grouped, {}, [](const measure::CpuSeries* cpu) {
        return std::tuple(cpu->place.kind, cpu->place.package, cpu->place.cpu);
    });
    return grouped;
}

// A CPU's verdict as its mark shows it: faulty where a run computed wrongly,
// whatever an older result's verdict says.
measure::Verdict MarkOf(const measure::CpuSeries& cpu) {
    if (!cpu.series.Verified()) {
        return measure::Verdict::Faulty;
    }
    return cpu.verdict ? cpu.verdict->verdict : measure::Verdict::Ok;
}

struct VerdictLook {
    measure::Verdict verdict;
    std::string_view colour;
    const char* meaning;  // said beside the chart, but of ok
};

constexpr std::array<VerdictLook, 6> VerdictLooks{{
    {measure::Verdict::Ok, FleetColour, nullptr},
    {measure::Verdict::Slow, "#c98a00",
     N_("slower than the median of its kind by more than its interval allows")},
    {measure::Verdict::Hot, "#e0561b", N_("close to its sensor's critical temperature")},
    {measure::Verdict::Throttled, "#8e44ad",
     N_("its clock fell behind its kind's, or the kernel throttled it")},
    {measure::Verdict::Disturbed, ReferenceColour,
     N_("other tasks took much of its time while it was measured: its figures say nothing "
        "of its hardware")},
    {measure::Verdict::Faulty, WrongColour,
     N_("it computed wrongly, or the kernel counted a machine check on it")},
}};

const VerdictLook& LookOf(measure::Verdict verdict) {
    return *std::ranges::find(VerdictLooks, verdict, &VerdictLook::verdict);
}

double PercentAgainst(double us, double median) {
    return median > 0 ? std::round(10000.0 * (us / median - 1.0)) / 100.0 : 0.0;
}

// "CPU 3 (efficiency): slow, slowest": its verdict where not ok, and
// whether it is the fastest or the slowest where the statistics tell.
std::string CpuLabel(const measure::CpuSeries& cpu, const Charts& charts) {
    std::string label =
        fmt::format(fmt::runtime(_("CPU {} ({})")), cpu.place.cpu, KindWord(cpu.place.kind));
    std::vector<std::string> marks;
    if (const auto mark = MarkOf(cpu); mark != measure::Verdict::Ok) {
        marks.emplace_back(VerdictWord(mark));
    }
    if (&cpu == charts.fastest) {
        marks.emplace_back(_("fastest"));
    }
    if (&cpu == charts.slowest) {
        marks.emplace_back(_("slowest"));
    }
    return marks.empty() ? label : fmt::format("{}: {}", label, fmt::join(marks, ", "));
}

// What each verdict the chart shows means, and why the fastest and the
// slowest are unmarked where they are.
std::string CpuChartNotes(const std::vector<const measure::CpuSeries*>& cpus,
                          const Charts& charts) {
    std::string notes;
    for (const VerdictLook& look : VerdictLooks) {
        if (look.verdict != measure::Verdict::Ok && std::ranges::any_of(cpus, [&](const auto* cpu) {
                return MarkOf(*cpu) == look.verdict;
            })) {
            notes += fmt::format("<li data-verdict=\"{}\"><strong>{}</strong>: {}</li>",
                                 measure::VerdictName(look.verdict), VerdictWord(look.verdict),
                                 _(look.meaning));
        }
    }
    if (charts.ranksCpus && charts.fastest == nullptr && cpus.size() > 1) {
        notes += fmt::format("<li data-unmarked>{}</li>",
                             _("No CPU is marked fastest or slowest: their rounds do not tell them "
                               "apart, and one round never does, since rounds taken at other "
                               "moments differ by more than its runs show."));
    }
    return notes.empty() ? "" : "<ul class=\"chart-notes\">" + notes + "</ul>";
}

// Each CPU's mean and its interval in per cent of the CPUs' median: on a
// scale of milliseconds from zero a gap of 1 % would not show, and one not
// from zero would make it look like a factor of two.
std::string CpuBars(const std::vector<const measure::CpuSeries*>& cpus, const Charts& charts,
                    HtmlPage& page) {
    std::vector<double> cpuMeans;
    for (const auto* cpu : cpus) {
        cpuMeans.push_back(static_cast<double>(cpu->series.meanUs));
    }
    const double median = measure::Median(cpuMeans);
    Json labels = Json::array(), means = Json::array();
    std::map<measure::Verdict, Json> intervals;
    Json datasets = Json::array();
    // Outlined, so that a mark shows on a box of any colour.
    const auto point = [&](std::string_view label, Json data, std::string_view style, int radius,
                           std::string_view colour) {
        datasets.push_back({{"type", "line"},
                            {"label", label},
                            {"data", std::move(data)},
                            {"showLine", false},
                            {"pointStyle", style},
                            {"pointRadius", radius},
                            {"borderWidth", 2},
                            {"borderColor", "#1d2129"},
                            {"backgroundColor", colour}});
    };
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        const auto& cpu = *cpus[i];
        const measure::CpuMean ofCpu = measure::CpuMeanOf(cpu);
        const double mean = ofCpu.meanUs;
        const auto interval = ofCpu.interval95.value_or(measure::Interval{mean, mean});
        labels.push_back(CpuLabel(cpu, charts));
        means.push_back(PercentAgainst(mean, median));
        auto& ofVerdict =
            intervals.try_emplace(MarkOf(cpu), Json(cpus.size(), nullptr)).first->second;
        ofVerdict[i] = {PercentAgainst(interval.low, median),
                        PercentAgainst(interval.high, median)};
    }
    // One round's interval speaks for its runs only; over rounds, for the
    // value the CPU's series give in the long run.
    const bool overRounds = measure::CpuMeanOf(*cpus.front()).overRounds;
    point(overRounds ? _("mean of the CPU's rounds") : _("mean of the CPU's runs"), means, "circle",
          5, "#ffffff");
    for (const auto& [cpu, label, style, colour] :
         {std::tuple{charts.fastest, N_("fastest CPU, its rounds clear of the slowest's"),
                     "triangle", "#2e9e5b"},
          {charts.slowest, N_("slowest CPU, its rounds clear of the fastest's"), "rectRot",
           "#b23a48"}}) {
        if (cpu != nullptr) {
            const auto at = static_cast<std::size_t>(std::ranges::find(cpus, cpu) - cpus.begin());
            point(_(label), NullsBut(cpus.size(), at, means[at]), style, 9, colour);
        }
    }
    for (const VerdictLook& look : VerdictLooks) {
        if (const auto found = intervals.find(look.verdict); found != intervals.end()) {
            datasets.push_back(OverlaidBars(
                fmt::format(fmt::runtime(overRounds ? _("95 % interval of the rounds' mean, {}")
                                                    : _("95 % interval from this series' "
                                                        "runs only, {}")),
                            VerdictWord(look.verdict)),
                found->second, look.colour));
        }
    }
    Json config = {
        {"type", "bar"},
        {"data", {{"labels", labels}, {"datasets", std::move(datasets)}}},
        {"options",
         BarOptions(fmt::format(fmt::runtime(_("per cent slower than the CPUs' median of "
                                               "{:.3f} ms (below 0: faster)")),
                                median / 1000.0),
                    true)}};
    return page.Canvas("cpus", std::move(config), HeightForBars(cpus.size())) +
           CpuChartNotes(cpus, charts);
}

// Too many CPUs for bars: a cell each, darker the slower against the median.
std::string CpuStrip(const std::vector<const measure::CpuSeries*>& cpus, const Charts& charts) {
    std::vector<double> means;
    for (const auto* cpu : cpus) {
        means.push_back(static_cast<double>(cpu->series.meanUs));
    }
    const double median = measure::Median(means);
    std::string cells;
    for (const auto* cpu : cpus) {
        const double slower =
            median > 0 ? static_cast<double>(cpu->series.meanUs) / median - 1.0 : 0.0;
        const double lightness = std::clamp(70.0 - 400.0 * slower, 25.0, 85.0);
        const measure::Verdict mark = MarkOf(*cpu);
        cells += fmt::format(
            "<div style=\"background:{}{}\" title=\"{}\"></div>",
            cpu->series.Verified() ? fmt::format("hsl(215 60% {:.0f}%)", lightness)
                                   : std::string(WrongColour),
            mark == measure::Verdict::Ok
                ? ""
                : fmt::format("; outline:3px solid {}; outline-offset:-3px", LookOf(mark).colour),
            Escaped(fmt::format(fmt::runtime(_("{}: {:.3f} ms, {:+.1f} % against the median")),
                                CpuLabel(*cpu, charts),
                                static_cast<double>(cpu->series.meanUs) / 1000.0, 100.0 * slower)));
    }
    return fmt::format(
        "<p class=\"muted\">{}</p><div class=\"strip\">{}</div>{}",
        HtmlEscaped(fmt::format(fmt::runtime(_("One cell per CPU, grouped by kind and package: "
                                               "darker is slower than the median ({:.3f} ms), red "
                                               "computed wrongly; {}")),
                                median / 1000.0,
                                _("a cell outlined in a verdict's colour is a CPU of that "
                                  "verdict."))),
        cells, CpuChartNotes(cpus, charts));
}

// Every line at most PagePointsPerLine points: each point the mean of the
// samples it stands for.
template <typename Figure>
Json Decimated(const std::vector<measure::TimelineSample>& timeline, Figure figure) {
    const std::size_t step =
        std::max<std::size_t>(1, (timeline.size() + PagePointsPerLine - 1) / PagePointsPerLine);
    Json points = Json::array();
    for (std::size_t from = 0; from < timeline.size(); from += step) {
        double sum = 0.0;
        int count = 0;
        for (std::size_t i = from; i < std::min(from + step, timeline.size()); ++i) {
            if (const auto value = figure(timeline[i])) {
                sum += *value;
                ++count;
            }
        }
        points.push_back(
            {{"x", std::round(static_cast<double>(timeline[from].at.count()) / 100.0) / 10.0},
             {"y", count > 0 ? Json(std::round(sum / count * 100.0) / 100.0) : Json(nullptr)}});
    }
    return points;
}

// Per CPU where they are few; their slowest, median and fastest where many.
template <typename Figure>
Json TimelineLines(const std::vector<measure::TimelineSample>& timeline, Figure figure) {
    Json lines = Json::array();
    const std::size_t cpus = timeline.front().cpus.size();
    // The chart library leaves lines uncoloured: each its own hue.
    const auto line = [&](std::string label, auto pick) {
        Json points = Decimated(timeline, pick);
        if (std::ranges::all_of(points, [](const Json& p) { return p["y"].is_null(); })) {
            return;  // a legend entry for a line not drawn would mislead
        }
        const std::string colour = fmt::format("hsl({} 65% 50%)", (lines.size() * 47 + 210) % 360);
        lines.push_back({{"label", std::move(label)},
                         {"data", std::move(points)},
                         {"pointRadius", 0},
                         {"borderWidth", 1.5},
                         {"borderColor", colour},
                         {"backgroundColor", colour},
                         {"spanGaps", true}});
    };
    if (cpus <= 16) {
        for (std::size_t i = 0; i < cpus; ++i) {
            line(fmt::format(fmt::runtime(_("CPU {}")), timeline.front().cpus[i].cpu),
                 [&, i](const measure::TimelineSample& s) { return figure(s.cpus[i]); });
        }
        return lines;
    }
    for (const auto& [label, quantile] :
         {std::pair{N_("fastest"), 0.0}, {N_("median"), 0.5}, {N_("slowest"), 1.0}}) {
        line(_(label), [&, quantile](const measure::TimelineSample& s) -> std::optional<double> {
            std::vector<double> values;
            for (const auto& cpu : s.cpus) {
                if (const auto value = figure(cpu)) {
                    values.push_back(*value);
                }
            }
            if (values.empty()) {
                return std::nullopt;
            }
            std::ranges::sort(values);
            return values[static_cast<std::size_t>(quantile *
                                                   static_cast<double>(values.size() - 1))];
        });
    }
    return lines;
}

// From zero, where a change reads at its size.
Json LineChart(Json datasets, std::string_view axis) {
    return {{"type", "line"},
            {"data", {{"datasets", std::move(datasets)}}},
            {"options",
             {{"parsing", false},
              {"scales",
               {{"x",
                 {{"type", "linear"},
                  {"title", {{"display", true}, {"text", _("seconds into the test")}}}}},
                {"y", {{"beginAtZero", true}, {"title", {{"display", true}, {"text", axis}}}}}}}}}};
}

// The kernels that the timeline's last units were of, as first seen.
std::vector<std::string> KernelsOf(const std::vector<measure::TimelineSample>& timeline) {
    std::vector<std::string> kernels;
    for (const auto& sample : timeline) {
        for (const auto& cpu : sample.cpus) {
            if (cpu.lastRunUs && std::ranges::find(kernels, cpu.lastRunKernel) == kernels.end()) {
                kernels.push_back(cpu.lastRunKernel);
            }
        }
    }
    return kernels;
}

// The kernel a chart is of, where the timeline does not name it.
const std::string& Named(const std::string& kernel, const Charts& charts) {
    return kernel.empty() ? charts.unnamedKernel : kernel;
}

// A wrong run on its kernel's chart, else on the first.
bool MarkedOn(const WrongRunMark& mark, const std::vector<std::string>& kernels,
              const Charts& charts, std::size_t chart) {
    const auto own = std::ranges::find_if(
        kernels, [&](const std::string& kernel) { return Named(kernel, charts) == mark.kernel; });
    return own == kernels.end() ? chart == 0
                                : static_cast<std::size_t>(own - kernels.begin()) == chart;
}

Json WrongRunMarks(const Charts& charts, const std::vector<std::string>& kernels,
                   std::size_t chart) {
    Json points = Json::array();
    for (const WrongRunMark& mark : charts.wrongRuns) {
        if (mark.at && MarkedOn(mark, kernels, charts, chart)) {
            points.push_back(
                {{"x", static_cast<double>(mark.at->count()) / 1000.0}, {"y", mark.heightMs}});
        }
    }
    return {{"type", "scatter"},          {"label", _("wrong run")},
            {"data", std::move(points)},  {"pointStyle", "crossRot"},
            {"pointRadius", 9},           {"borderWidth", 3},
            {"borderColor", WrongColour}, {"backgroundColor", WrongColour}};
}

// A chart of unit times for each kernel: a kernel's units may take ten
// times another's, which on one axis would read as stalls.
std::string UnitTimes(const Charts& charts, HtmlPage& page) {
    const auto& timeline = *charts.timeline;
    const std::vector<std::string> kernels = KernelsOf(timeline);
    std::string drawn;
    for (std::size_t chart = 0; chart < kernels.size(); ++chart) {
        const std::string& kernel = kernels[chart];
        Json unitTimes = TimelineLines(timeline, [&kernel](const measure::CpuProgress& cpu) {
            return cpu.lastRunUs && cpu.lastRunKernel == kernel
                       ? std::optional(static_cast<double>(*cpu.lastRunUs) / 1000.0)
                       : std::nullopt;
        });
        if (const Json marks = WrongRunMarks(charts, kernels, chart); !marks["data"].empty()) {
            unitTimes.push_back(marks);
        }
        const std::string& named = Named(kernel, charts);
        const std::string axis = named.empty()
                                     ? std::string(_("last unit of any kernel, ms"))
                                     : fmt::format(fmt::runtime(_("{}: last unit, ms")), named);
        drawn +=
            page.Canvas(fmt::format("run-times-{}", chart), LineChart(std::move(unitTimes), axis));
    }
    return drawn;
}

std::string Timeline(const Charts& charts, HtmlPage& page) {
    const auto& timeline = *charts.timeline;
    if (timeline.empty()) {
        return fmt::format("<p class=\"muted\">{}</p>",
                           HtmlEscaped(_("The test ended before its first sample.")));
    }
    std::string drawn = UnitTimes(charts, page);
    const auto any = [&](auto figure) {
        return std::ranges::any_of(timeline, [&](const auto& s) {
            return std::ranges::any_of(s.cpus,
                                       [&](const auto& cpu) { return figure(cpu).has_value(); });
        });
    };
    const auto ghz = [](const measure::CpuProgress& cpu) { return cpu.ghz; };
    const auto celsius = [](const measure::CpuProgress& cpu) { return cpu.temperatureC; };
    if (any(ghz)) {
        drawn += page.Canvas("clock", LineChart(TimelineLines(timeline, ghz), _("clock, GHz")));
    }
    if (any(celsius)) {
        drawn += page.Canvas("temperature", LineChart(TimelineLines(timeline, celsius), "°C"));
    }
    if (std::ranges::any_of(timeline, [](const auto& s) { return s.packageWatts.has_value(); })) {
        Json power = {{{"label", _("packages")},
                       {"data", Decimated(timeline, [](const auto& s) { return s.packageWatts; })},
                       {"borderColor", ThisColour},
                       {"pointRadius", 0}}};
        drawn += page.Canvas("power", LineChart(std::move(power), _("W")));
    }
    std::string wrong;
    for (const WrongRunMark& mark : charts.wrongRuns) {
        wrong += "<li>" + Escaped(mark.text) + "</li>";
    }
    if (wrong.empty()) {
        return drawn + fmt::format("<p>{}</p>", HtmlEscaped(_("No run computed wrongly.")));
    }
    return drawn + fmt::format("<p>{}</p><ul>{}</ul>", HtmlEscaped(_("Computed wrongly:")), wrong);
}

// Each CPU's series as bars, or as a strip of cells where there are too many.
std::string CpuChart(const Charts& charts, HtmlPage& page) {
    if (charts.cpuSeries.empty()) {
        return "";
    }
    const auto grouped = Grouped(charts.cpuSeries);
    return grouped.size() > MostBarsPerChart ? CpuStrip(grouped, charts)
                                             : CpuBars(grouped, charts, page);
}

// A table of the figures, each cell that programs know by name carrying it,
// so that a test or a script can read the page; rows of CPUs carry the CPU.
std::string HtmlTable(const Table& table) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].ForPeople()) {
            shown.push_back(i);
        }
    }
    if (table.rows.empty() || shown.empty()) {
        return "";
    }
    const bool ofCpus = table.columns[shown.front()].key == "cpu";
    std::string html = fmt::format("<table{}><tr>", ofCpus ? " class=\"cpus\"" : "");
    for (const std::size_t i : shown) {
        html += "<th>" + Escaped(table.columns[i].title) + "</th>";
    }
    html += "</tr>\n";
    for (const auto& row : table.rows) {
        html += ofCpus ? fmt::format("<tr data-cpu=\"{}\">", Escaped(row[shown.front()].value))
                       : "<tr>";
        for (const std::size_t i : shown) {
            const Column& column = table.columns[i];
            html += column.ForPrograms() ? fmt::format("<td data-field=\"{}\" data-value=\"{}\">",
                                                       column.key, Escaped(row[i].value))
                                         : std::string("<td>");
            html += Escaped(row[i].text) + "</td>";
        }
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

std::string HtmlBlocks(const std::vector<Block>& blocks) {
    std::string html;
    for (const Block& block : blocks) {
        if (const auto* line = std::get_if<Line>(&block)) {
            html += "<p>" + Escaped(line->text) + "</p>\n";
        } else if (const auto* items = std::get_if<Items>(&block)) {
            if (!items->items.empty()) {
                html += "<ul>";
                for (const std::string& item : items->items) {
                    html += "<li>" + Escaped(item) + "</li>";
                }
                html += "</ul>\n";
            }
        } else {
            html += HtmlTable(std::get<Table>(block));
        }
    }
    return html;
}

// The mode's charts and figures, under the mode's own heading.
std::string ModeSection(const measure::Measurement& m, HtmlPage& page) {
    const ModeFigures figures = FiguresOf(m);
    if (figures.heading.empty()) {
        return "";
    }
    std::string html = fmt::format("<h2>{}</h2>\n", HtmlEscaped(figures.heading)) +
                       CpuChart(figures.charts, page) + HtmlBlocks(figures.blocks);
    if (figures.charts.timeline != nullptr) {
        html += fmt::format("<h2>{}</h2>\n", HtmlEscaped(_("Timeline"))) +
                Timeline(figures.charts, page);
    }
    return html;
}

std::string HistoryChart(const PageContext& context, HtmlPage& page) {
    Json points = Json::array();
    for (const auto& saved : context.history) {
        if (const auto us = saved.measurement.Headline().us) {
            points.push_back({{"x", saved.measurement.measuredAt}, {"y", Ms(*us)}});
        }
    }
    if (points.size() < 2) {
        return "";
    }
    Json config = {
        {"type", "line"},
        {"data",
         {{"datasets",
           {{{"label", _("this machine's score in each result of the mode")},
             {"data", points},
             {"borderColor", ThisColour},
             {"backgroundColor", ThisColour}}}}}},
        {"options",
         {{"scales",
           {{"x", {{"type", "category"}}},
            {"y",
             {{"beginAtZero", true}, {"title", {{"display", true}, {"text", _("ms a run")}}}}}}}}}};
    return page.Canvas("history", std::move(config));
}

std::string Warnings(const std::vector<measure::Warning>& warnings) {
    if (warnings.empty()) {
        return fmt::format("<p>{}</p>", HtmlEscaped(_("None.")));
    }
    std::string items;
    for (const auto& warning : warnings) {
        items += fmt::format("<li data-code=\"{}\">{}</li>", measure::WarningName(warning.code),
                             Escaped(measure::Told(warning.text)));
    }
    return "<ul class=\"warnings\">" + items + "</ul>";
}

template <typename Typed>
std::string TextReport(const Typed& typed) {
    std::ostringstream text;
    PrintText(typed, text);
    return "<pre>" + HtmlEscaped(text.str()) + "</pre>";
}

// What a person calls a result: its label, else its host's name.
std::optional<std::string> LabelOrHost(const std::optional<std::string>& label,
                                       const measure::Measurement& m) {
    if (label) {
        return label;
    }
    return m.host ? m.host->name : std::nullopt;
}

// The two sides by label or host; by their numbers too where those alone
// would not tell them apart.
std::pair<std::string, std::string> SideNames(const analysis::Comparison& comparison) {
    const auto name = [](const record::SavedResult& side) {
        return LabelOrHost(side.label, side.measurement).value_or(analysis::NameOf(side));
    };
    std::pair names{name(comparison.first), name(comparison.second)};
    if (names.first == names.second) {
        names = {analysis::NameOf(comparison.first), analysis::NameOf(comparison.second)};
    }
    return names;
}

// The language of the page's words: that of the catalogue which gave them,
// as its header names it, else English, which needs no catalogue.
std::string PageLanguage() {
    constexpr std::string_view Named = "\nLanguage: ";
    // The empty msgid asks for the header; a name, so that no word is extracted.
    constexpr const char* Header = "";
    const std::string_view header = _(Header);
    const std::size_t at = header.find(Named);
    if (at == std::string_view::npos) {
        return "en";
    }
    const std::size_t from = at + Named.size();
    const std::string_view language = header.substr(from, header.find('\n', from) - from);
    return language.empty() ? "en" : std::string(language);
}

void Write(const HtmlPage& page, const PageContext& context, std::ostream& out) {
    out << "<!DOCTYPE html>\n<html lang=\"" << HtmlEscaped(PageLanguage())
        << "\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<meta name=\"color-scheme\" content=\"light dark\">\n"
        << "<title>" << Escaped(page.title) << "</title>\n<style>" << PageStyle << Style
        << "</style>\n</head>\n<body>\n"
        << page.body << "<script type=\"application/json\" id=\"pellucor-charts\">"
        << ScriptJson(page.charts) << "</script>\n<script>\n"
        << context.chartLibrary << "\n</script>\n<script>" << DrawCharts
        << "</script>\n</body>\n</html>\n";
}

}  // namespace

std::string HtmlText(std::string_view text) {
    return Escaped(text);
}

void WriteHtml(const measure::Measurement& m, const PageContext& context, std::ostream& out) {
    HtmlPage page;
    const std::string processor = m.system.processor.value_or(_("unknown processor"));
    const auto who = LabelOrHost(context.label, m);
    page.title = fmt::format("Pellucor {}: {}", m.Mode().name,
                             who ? fmt::format("{}, {}", *who, processor) : processor);
    const auto score = m.Headline();
    page.body = fmt::format(
        "<h1>{}</h1>\n<p class=\"muted\">{}</p>\n"
        "<p id=\"score\" data-us=\"{}\">{}</p>\n<p>{}</p>\n",
        Escaped(who ? fmt::format("{}: {}", *who, processor) : processor),
        Escaped(fmt::format(fmt::runtime(_("Pellucor {}, {} mode, measured {}")), m.build.version,
                            m.Mode().name, m.measuredAt)),
        score.us ? fmt::format("{:.0f}", *score.us) : "", Escaped(measure::Told(score.text)),
        m.Verified()
            ? HtmlEscaped(_("Every run computed the known-good result."))
            : "<strong>" +
                  HtmlEscaped(_("Some runs computed wrongly: this processor does not compute "
                                "reliably.")) +
                  "</strong>");
    if (const std::string ranking = RankingChart(m, context, page); !ranking.empty()) {
        page.Section(_("Among the history's machines"), ranking);
    }
    page.body += ModeSection(m, page);
    if (const std::string history = HistoryChart(context, page); !history.empty()) {
        page.Section(_("This machine's history"), history);
    }
    if (const std::string references = ReferenceTable(m); !references.empty()) {
        page.Section(_("Against processors of 2003"), references);
    }
    page.Section(_("Warnings"), Warnings(m.warnings));
    page.Section(_("The system and the report"), TextReport(m));
    Write(page, context, out);
}

void WriteHtml(const analysis::Comparison& comparison, const PageContext& context,
               std::ostream& out) {
    HtmlPage page;
    const auto [first, second] = SideNames(comparison);
    const std::string heading = fmt::format(fmt::runtime(_("{} against {}")), second, first);
    page.title = "Pellucor: " + heading;
    page.body = fmt::format("<h1>{}</h1>\n", Escaped(heading));
    Json labels = {first, second}, datasets = Json::array();
    for (const auto& [side, name, at, colour] :
         {std::tuple{&comparison.first, first, 0, FleetColour},
          {&comparison.second, second, 1, ThisColour}}) {
        const auto us = side->measurement.Headline().us;
        datasets.push_back(
            OverlaidBars(name, NullsBut(2, at, us ? Json(Ms(*us)) : Json(nullptr)), colour));
    }
    page.body +=
        page.Canvas("scores", {{"type", "bar"},
                               {"data", {{"labels", labels}, {"datasets", datasets}}},
                               {"options", BarOptions(_("ms a run (smaller is faster)"), true)}});
    if (!comparison.cpus.empty()) {
        Json cpuLabels = Json::array(), change = Json::array();
        for (const auto& cpu : comparison.cpus) {
            cpuLabels.push_back(fmt::format(fmt::runtime(_("CPU {}")), cpu.cpu));
            change.push_back(cpu.differencePercent);
        }
        page.Section(
            _("Change per CPU"),
            page.Canvas("cpu-changes",
                        {{"type", "bar"},
                         {"data",
                          {{"labels", cpuLabels},
                           {"datasets", {OverlaidBars(heading, change, FleetColour)}}}},
                         {"options",
                          BarOptions(fmt::format(fmt::runtime(_("per cent longer than {} (below 0: "
                                                                "faster)")),
                                                 first),
                                     false)}}));
    }
    page.Section(_("The comparison"), TextReport(comparison));
    page.Section(_("Warnings"), Warnings(comparison.warnings));
    Write(page, context, out);
}

}  // namespace report
