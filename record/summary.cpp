/*
 * Condenses a full measurement into a flat summary, turns that summary into JSON text and back,
 * and answers questions about it, such as which CPUs were disturbed or which of two results is
 * newer. Summarize() gathers the fields through small helpers that read the measurement.
 * SummaryJson() and SummaryFromJson() mirror each other key by key, so a change to one needs the
 * same change in the other. Keys that older summaries lack get a default on reading; an unknown
 * name or a malformed CPU number is refused with a FormatError.
 */
#include "record/summary.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "record/result_json.h"
#include "sys/translation.h"

namespace record {
namespace {

// Keeps the order of the warnings, and a code that was warned of twice stays twice.
std::vector<measure::WarningCode> DisturbingCodes(const measure::Measurement& m) {
    std::vector<measure::WarningCode> codes;
    for (const measure::Warning& warning : m.warnings) {
        if (measure::DisturbsScore(warning.code)) {
            codes.push_back(warning.code);
        }
    }
    return codes;
}

// Firmware pads some names with blanks; results saved before they were left
// out must fall in the same model.
std::string ProcessorOf(const measure::Measurement& m) {
    std::string processor = m.system.processor.value_or("unknown processor");
    // For a name of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole name is erased: the result is then empty, not "unknown processor". "CPU X  " becomes
    // "CPU X".
    processor.erase(processor.find_last_not_of(' ') + 1);
    return processor;
}

// The host's name wins, then the first 16 characters of its machine id. The last resort is stored
// untranslated, so that ShownMachineName() can recognise it and translate it for whoever is
// reading.
std::string NameOf(const measure::Measurement& m) {
    if (m.host && m.host->name) {
        return *m.host->name;
    }
    return m.host && m.host->machineId ? m.host->machineId->substr(0, 16) : UnnamedMachine;
}

}  // namespace

std::string ShownMachineName(const std::string& stored) {
    return stored == UnnamedMachine ? _(UnnamedMachine) : stored;
}

namespace {

// Every kind of result the variant can hold must offer TimedCpus(), or the visit does not compile.
// The lambda returns by value, so the list lives as long as the loop. A CPU without a mean is left
// out even if it was timed alone.
std::vector<CpuMean> CpusTimedAlone(const measure::Measurement& m) {
    std::vector<CpuMean> means;
    for (const measure::TimedCpu& cpu :
         std::visit([](const auto& result) { return result.TimedCpus(); }, m.result)) {
        if (cpu.timedAlone && cpu.meanUs) {
            means.push_back({cpu.cpu, cpu.kind, *cpu.meanUs});
        }
    }
    return means;
}

// A CPU without a verdict gets no entry, which SpeaksFor() tells apart from a result that has no
// verdicts at all.
std::map<int, measure::Verdict> VerdictsOf(const measure::Measurement& m) {
    std::map<int, measure::Verdict> verdicts;
    for (const measure::TimedCpu& cpu :
         std::visit([](const auto& result) { return result.TimedCpus(); }, m.result)) {
        if (cpu.verdict) {
            verdicts[cpu.cpu] = *cpu.verdict;
        }
    }
    return verdicts;
}

double VariationOf(const measure::Measurement& m) {
    return m.variation.value_or(measure::DefaultVariation(m.system.hypervisor.present)).relative;
}

// Empty for anything but a stress test, and for a stress test in which no CPU names a failing
// kernel.
std::map<int, std::string> WrongKernels(const measure::Measurement& measurement) {
    std::map<int, std::string> kernels;
    if (const auto* stress = std::get_if<measure::StressResult>(&measurement.result)) {
        for (const measure::StressCpuResult& cpu : stress->cpus) {
            if (const auto kernel = cpu.FailingKernel()) {
                kernels[cpu.cpu] = *kernel;
            }
        }
    }
    return kernels;
}

}  // namespace

bool ResultSummary::OnVirtualMachine() const {
    return std::ranges::find(disturbedBy, measure::WarningCode::VirtualMachine) !=
           disturbedBy.end();
}

// Works on a copy, so disturbedBy keeps the virtual machine code that OnVirtualMachine() looks
// for.
std::vector<measure::WarningCode> ResultSummary::DisturbedItselfBy() const {
    std::vector<measure::WarningCode> codes = disturbedBy;
    std::erase(codes, measure::WarningCode::VirtualMachine);
    return codes;
}

// In ascending CPU order, as the map is sorted by number. Empty where the result holds no
// verdicts, even if the result as a whole was disturbed.
std::vector<int> ResultSummary::DisturbedCpus() const {
    std::vector<int> cpus;
    for (const auto& [cpu, verdict] : verdicts) {
        if (verdict == measure::Verdict::Disturbed) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// Without verdicts the whole result is judged at once, the same for every CPU. With them each CPU
// stands on its own: if CPU 0 is Disturbed and CPU 2 has a verdict other than Disturbed or Faulty,
// then 0 gives false, 2 gives true, and CPU 1, which has no entry, gives false.
bool ResultSummary::SpeaksFor(int cpu) const {
    if (verdicts.empty()) {
        return !Disturbed();
    }
    const auto found = verdicts.find(cpu);
    return found != verdicts.end() && found->second != measure::Verdict::Disturbed &&
           found->second != measure::Verdict::Faulty;
}

// Times are stored as "2026-12-15T10:20:00Z", which sort as text.
bool ResultSummary::NewerThan(const ResultSummary& other) const {
    // The id decides between results taken at the same time, so two summaries with different ids
    // always have an order. A summary is not newer than itself, as sorting requires.
    return std::tie(takenAt, id) > std::tie(other.takenAt, other.id);
}

// Prefers the whole machine id to the name, the reverse of NameOf(), so a renamed machine keeps
// its key. Hosts with neither share the empty key, as do measurements without a host.
std::string MachineKey(const sys::Host& host) {
    return host.machineId ? *host.machineId : host.name.value_or("");
}

// The designated initializers must follow the order in which ResultSummary declares its members.
ResultSummary Summarize(std::int64_t id, const measure::Measurement& measurement) {
    return {.id = id,
            .machineKey = measurement.host ? MachineKey(*measurement.host) : "",
            .machineName = NameOf(measurement),
            .processor = ProcessorOf(measurement),
            .mode = std::string(measurement.Mode().name),
            .takenAt = measurement.measuredAt,
            .headlineUs = measurement.Headline().us,
            .verified = measurement.Verified(),
            .disturbedBy = DisturbingCodes(measurement),
            .wrongRunCpus = std::visit([](const auto& result) { return result.WrongRunCpus(); },
                                       measurement.result),
            .wrongKernels = WrongKernels(measurement),
            .cpusTimedAlone = CpusTimedAlone(measurement),
            .verdicts = VerdictsOf(measurement),
            .variation = VariationOf(measurement)};
}

namespace {

// By CPU number as text, a JSON object's keys.
Json WrongKernelsJson(const std::map<int, std::string>& kernels) {
    Json json = Json::object();
    for (const auto& [cpu, kernel] : kernels) {
        json[std::to_string(cpu)] = kernel;
    }
    return json;
}

Json VerdictsJson(const std::map<int, measure::Verdict>& verdicts) {
    Json json = Json::object();
    for (const auto& [cpu, verdict] : verdicts) {
        json[std::to_string(cpu)] = measure::VerdictName(verdict);
    }
    return json;
}

// The whole key must be a number that fits an int: "12" gives 12, while "", "12a" and " 12" throw,
// as does a number too large. Checking read.ptr catches trailing characters, which from_chars
// alone would accept.
int CpuNumberOf(const std::string& key) {
    int cpu = 0;
    const auto read = std::from_chars(key.data(), key.data() + key.size(), cpu);
    if (read.ec != std::errc() || read.ptr != key.data() + key.size()) {
        throw FormatError(_("a CPU number that is not one in a summary"));
    }
    return cpu;
}

// Summaries saved before verdicts were kept have none.
std::map<int, measure::Verdict> VerdictsFrom(const Json& json) {
    std::map<int, measure::Verdict> verdicts;
    // Held in a variable because items() only refers to the object it walks; called straight on
    // the temporary from value(), it could outlive it. WrongKernelsFrom() does the same.
    const Json kept = json.value("verdicts", Json::object());
    for (const auto& [key, name] : kept.items()) {
        const auto verdict = measure::VerdictNamed(name.get<std::string>());
        if (!verdict) {
            throw FormatError(_("an unknown verdict"));
        }
        verdicts[CpuNumberOf(key)] = *verdict;
    }
    return verdicts;
}

// Summaries saved before stress tests ran kernels have none.
std::map<int, std::string> WrongKernelsFrom(const Json& json) {
    std::map<int, std::string> kernels;
    const Json wrongIn = json.value("wrong_in", Json::object());
    for (const auto& [key, kernel] : wrongIn.items()) {
        kernels[CpuNumberOf(key)] = kernel.get<std::string>();
    }
    return kernels;
}

}  // namespace

// Short keys: a fleet's store keeps one per result.
std::string SummaryJson(const ResultSummary& summary) {
    Json cpus = Json::array();
    for (const CpuMean& cpu : summary.cpusTimedAlone) {
        // Stored by position, as [cpu, kind, mean], and read back by index in SummaryFromJson(),
        // so the order is part of the format.
        cpus.push_back({cpu.cpu, cpu.kind, cpu.meanUs});
    }
    Json wrong = Json::array();
    for (const std::optional<int>& cpu : summary.wrongRunCpus) {
        // A wrong run without a CPU number is written as null, so the list keeps its length and
        // order.
        wrong.push_back(Nullable(cpu));
    }
    // The id is not written; whoever reads the summary back passes it in.
    return JsonLine(Json{{"key", summary.machineKey},
                         {"name", summary.machineName},
                         {"processor", summary.processor},
                         {"mode", summary.mode},
                         {"at", summary.takenAt},
                         {"us", Nullable(summary.headlineUs)},
                         {"verified", summary.verified},
                         {"disturbed_by", measure::WarningNames(summary.disturbedBy)},
                         {"wrong", std::move(wrong)},
                         {"wrong_in", WrongKernelsJson(summary.wrongKernels)},
                         {"cpus", std::move(cpus)},
                         {"verdicts", VerdictsJson(summary.verdicts)},
                         {"variation", summary.variation}});
}

// Keys read with at() must be present, or the JSON library throws. Only "wrong_in", "verdicts" and
// "variation" may be missing.
ResultSummary SummaryFromJson(std::int64_t id, const std::string& text) {
    const Json json = Json::parse(text);
    ResultSummary summary{.id = id,
                          .machineKey = json.at("key").get<std::string>(),
                          .machineName = json.at("name").get<std::string>(),
                          .processor = json.at("processor").get<std::string>(),
                          .mode = json.at("mode").get<std::string>(),
                          .takenAt = json.at("at").get<std::string>(),
                          .verified = json.at("verified").get<bool>()};
    // Null means there was no headline figure, and headlineUs then stays empty, which differs from
    // a figure of 0.
    if (!json.at("us").is_null()) {
        summary.headlineUs = json.at("us").get<double>();
    }
    // Must be filled before the variation is read: its default asks OnVirtualMachine(), which
    // searches this list. An unknown code throws, since skipping it would silently lose a
    // disturbance.
    for (const Json& code : json.at("disturbed_by")) {
        const auto known = measure::WarningNamed(code.get<std::string>());
        if (!known) {
            throw FormatError(_("an unknown warning code in a summary"));
        }
        summary.disturbedBy.push_back(*known);
    }
    for (const Json& cpu : json.at("wrong")) {
        // The explicit optional gives both branches a common type, which nullopt and a plain int
        // do not have.
        summary.wrongRunCpus.push_back(cpu.is_null() ? std::nullopt
                                                     : std::optional<int>(cpu.get<int>()));
    }
    summary.wrongKernels = WrongKernelsFrom(json);
    for (const Json& cpu : json.at("cpus")) {
        summary.cpusTimedAlone.push_back(
            {cpu.at(0).get<int>(), cpu.at(1).get<std::string>(), cpu.at(2).get<double>()});
    }
    summary.verdicts = VerdictsFrom(json);
    // Summaries saved before it was kept: the stated default, as their
    // measurement took it.
    summary.variation =
        json.value("variation", measure::DefaultVariation(summary.OnVirtualMachine()).relative);
    return summary;
}

}  // namespace record
