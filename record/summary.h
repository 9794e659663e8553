// What the rankings need of one saved result, kept beside it in the store:
// a few hundred bytes, where the whole result of a big machine holds
// thousands of figures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "measure/measurement.h"
#include "measure/verdict.h"
#include "measure/warnings.h"
#include "sys/host.h"
#include "sys/translation.h"

namespace record {

// A machine with neither host name nor id, as summaries store it: in
// English, which ShownMachineName tells a person in their language.
inline constexpr const char* UnnamedMachine = N_("not named");
std::string ShownMachineName(const std::string& stored);

struct CpuMean {
    int cpu = 0;
    std::string kind;
    double meanUs = 0.0;
};

struct ResultSummary {
    std::int64_t id = 0;
    std::string machineKey;   // see MachineKey
    std::string machineName;  // the host name, else the start of the machine id
    std::string processor;
    std::string mode;
    std::string takenAt;
    std::optional<double> headlineUs;
    bool verified = false;
    std::vector<measure::WarningCode> disturbedBy;  // the warnings that disturbed it
    // Where a series computed wrongly: its CPU, or nothing where the
    // scheduler placed it. One entry per such series.
    std::vector<std::optional<int>> wrongRunCpus;
    // In a stress test, the kernel each CPU of them computed wrongly in.
    std::map<int, std::string> wrongKernels;
    std::vector<CpuMean> cpusTimedAlone;  // each CPU's mean, where each ran alone
    // Each timed CPU's verdict; none in summaries stored before they were
    // kept, which are judged by their warnings alone.
    std::map<int, measure::Verdict> verdicts;
    // How far the host's results move between measurements (one standard
    // deviation, relative), as the result was judged with; the default for
    // its kind of machine where it kept none.
    double variation = 0.0;

    // A virtual machine's scores are judged beside other virtual machines';
    // being one does not disturb a result.
    bool OnVirtualMachine() const;
    std::vector<measure::WarningCode> DisturbedItselfBy() const;
    // The CPUs whose own verdict says that others took their time.
    std::vector<int> DisturbedCpus() const;
    // By its warnings or by a CPU's verdict: its headline is no plain score.
    bool Disturbed() const { return !DisturbedItselfBy().empty() || !DisturbedCpus().empty(); }
    // Whether a CPU's mean speaks for its hardware: by its own verdict
    // (neither disturbed nor faulty) where the result kept one, so that one
    // disturbed CPU leaves the others judged; else by the whole result.
    bool SpeaksFor(int cpu) const;
    // Measured later than the other, the later saved where both were at once.
    bool NewerThan(const ResultSummary& other) const;
};

ResultSummary Summarize(std::int64_t id, const measure::Measurement& measurement);

// What tells machines apart: the machine id digest where there is one, else
// the host name, else "".
std::string MachineKey(const sys::Host& host);

// The summary as the store keeps it, and read back; reading throws
// std::exception for a text that is not one.
std::string SummaryJson(const ResultSummary& summary);
ResultSummary SummaryFromJson(std::int64_t id, const std::string& text);

}  // namespace record
