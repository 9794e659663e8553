/*
 * Runs the measuring workload as a number of series on one CPU, spread over a span of time, and
 * stores how far their means differ. The command's Run first settles the CPU, has the request
 * checked and finds the path to write to, so that these failures come before minutes of measuring.
 * Calibrating then takes the series and hands them back as a Calibrated, which Kept turns into a
 * variation, writes and prints. A signal stops further series but does not discard the finished
 * ones: they are still kept where there are enough of them.
 */
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_definition.h"
#include "cli/estimated_variation.h"
#include "cli/exit_codes.h"
#include "cli/option_checks.h"
#include "cli/program.h"
#include "measure/measurement.h"
#include "measure/registry.h"
#include "record/calibration.h"
#include "record/result_json.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How often a pause looks for Ctrl-C: soon enough that nobody waits for it.
constexpr milliseconds PauseStep{100};

// "3 min", "1 min 30 s", "45 s".
std::string Duration(seconds time) {
    // The cast drops the part below a minute, so the rest is less than 60 s: 90 s becomes 1 min
    // and 30 s, 180 s has no rest and reads "3 min", and 0 s reads "0 s".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(time);
    const seconds rest = time - minutes;
    if (minutes.count() == 0) {
        return fmt::format(fmt::runtime(_("{} s")), rest.count());
    }
    if (rest.count() == 0) {
        return fmt::format(fmt::runtime(_("{} min")), minutes.count());
    }
    return fmt::format(fmt::runtime(_("{} min {} s")), minutes.count(), rest.count());
}

// What the series gave: Took adds to it series by series, and Run fills in the time and the signal
// at the end.
struct Calibrated {
    // In microseconds and in the order taken. A series that stood out stays in here beside its
    // replacement; VariationOf judges them together.
    std::vector<double> meansUs;
    // The time that really passed, in whole seconds, not the time asked for.
    seconds over{};
    int interruptedBy = 0;  // the signal that ended it early, or 0
    bool wrong = false;     // a series computed wrongly
};

// Takes the series of one calibration. Took measures one and PausedUntil waits for the next one's
// turn; both look for a pending signal, so Run's loops end soon after Ctrl-C.
class Calibrating {
public:
    Calibrating(int cpu, int series, seconds over, const Context& context)
        : cpu_(cpu), series_(series), over_(over), context_(context) {}

    // The series taken; throws CannotMeasure. Nothing where a series
    // computed wrongly, which it says.
    std::optional<Calibrated> Run() {
        const measure::Machine& machine = context_.console.machine;
        // Comes before the first series, because the loops below learn of Ctrl-C only by asking
        // pendingInterrupt.
        machine.catchInterrupts();
        const auto started = std::chrono::steady_clock::now();
        Calibrated taken;
        // Start times are reckoned from `started`, so delays do not add up. With 8 series over 180
        // s they are 22.5 s apart: the first is due at once and the last at 157.5 s. Counting in
        // milliseconds keeps that half second.
        for (int index = 0; index < series_; ++index) {
            // Series spread evenly over the time; none waits for one that ran late.
            if (!PausedUntil(started + milliseconds(over_) * index / series_) ||
                !Took(taken, _("Series {} of {} on CPU {}: {:.3f} ms\n"))) {
                break;
            }
        }
        // A series that stands out from the others (something else ran)
        // says nothing of the host: another is taken in its place, at once.
        while (!taken.wrong && machine.pendingInterrupt() == 0 &&
               taken.meansUs.size() < 2 * Planned() &&
               !measure::VariationOf({taken.meansUs}, measure::VariationSource::Calibration) &&
               Took(taken, _("Series {0} on CPU {2}, in place of one that stood out: "
                             "{3:.3f} ms\n"))) {
        }
        // Taken after the replacements, so their time counts too.
        taken.over =
            std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - started);
        taken.interruptedBy = machine.pendingInterrupt();
        // One wrong series voids the earlier ones as well, since the same CPU computed them.
        if (taken.wrong) {
            return std::nullopt;
        }
        // A run cut short is returned as well, even with no series in it: Kept decides whether
        // there are enough.
        return taken;
    }

private:
    measure::Request Request() const {
        measure::Request request;
        request.cpu = cpu_;
        return request;
    }

    // False where Ctrl-C or SIGTERM came first. The pause is no part of any
    // series: it only spreads them over the time.
    bool PausedUntil(std::chrono::steady_clock::time_point until) const {
        const measure::Machine& machine = context_.console.machine;
        // The signal is looked for before the time, so a pending Ctrl-C wins even where the series
        // is already due.
        while (machine.pendingInterrupt() == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                return true;
            }
            // The last sleep is shortened to what is left, so a series due in 30 ms does not wait
            // a whole step. The type is spelled out because the two durations differ in theirs.
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(PauseStep, until - now));
        }
        return false;
    }

    // Run stops replacing at twice this number: with 8 planned, at most 16 series are taken in
    // all.
    std::size_t Planned() const { return static_cast<std::size_t>(series_); }

    // One more series, told in the words of `told`; false where it computed
    // wrongly or Ctrl-C came meanwhile.
    bool Took(Calibrated& taken, const std::string& told) const {
        const measure::Machine& machine = context_.console.machine;
        const measure::Measurement measured =
            measure::Measure(measure::SeriesMode::Info, Request(), machine);
        // Counts on through the replacements: after 8 planned series the first replacement is
        // number 9.
        const int number = static_cast<int>(taken.meansUs.size()) + 1;
        if (!measured.Verified()) {
            fmt::print(context_.err,
                       fmt::runtime(_("{}: CPU {} computed wrongly in series {}; it gives no "
                                      "calibration, and nothing is kept\n")),
                       Program, cpu_, number);
            taken.wrong = true;
            return false;
        }
        const double meanUs = measured.Headline().us.value_or(0.0);
        // Added before the signal is looked at, so a verified series counts even where Ctrl-C came
        // during it.
        taken.meansUs.push_back(meanUs);
        if (!context_.shared.quiet) {
            // Both wordings get the same four values. The one for replacements numbers its
            // placeholders to skip the planned count, so the order of these arguments must stay.
            // Microseconds become milliseconds: 12500 is shown as 12.500 ms.
            fmt::print(context_.err, fmt::runtime(told), number, series_, cpu_, meanUs / 1000.0);
        }
        return machine.pendingInterrupt() == 0;
    }

    int cpu_;
    int series_;
    seconds over_;
    // Held by reference, so the context has to outlive this object.
    const Context& context_;
};

void PrintCalibration(const record::Calibration& kept, int series, const std::string& where,
                      const Context& context) {
    const measure::HostVariation& variation = kept.variation;
    if (context.shared.json) {
        // Rounded to two decimals of a percent: a relative variation of 0.01234 becomes 123.4,
        // then 123, and is written as 1.23. The text below shows one decimal, 1.2 %.
        const record::Json json{
            {"between_measurements_percent", std::round(variation.relative * 10000.0) / 100.0},
            {"source", measure::VariationSourceName(variation.source)},
            {"measurements", variation.measurements},
            {"degrees", variation.degrees},
            {"series", series},
            {"cpu", kept.cpu},
            {"over_s", kept.over.count()},
            {"kept_in", where}};
        context.out << record::JsonLine(json) << '\n';
        return;
    }
    fmt::print(context.out,
               fmt::runtime(_("Between measurements: ±{:.1f} % ({} series over {}, on CPU {})\n")),
               variation.relative * 100.0, series, Duration(kept.over), kept.cpu);
    fmt::print(context.out,
               fmt::runtime(_("Kept in {} for this host's measurements with this build.\n")),
               report::Printable(where));
}

// The exit status of a calibration that the signal ended early.
int EndedBy(int signal) {
    // Kept uses this both when too few series were taken and when the calibration was stored, so
    // an interrupted run does not report Success even though its result is kept.
    return signal != 0 ? InterruptedBy(signal) : Success;
}

}  // namespace

// How far this host's results move between measurements: series of the
// workload on one CPU spread over some minutes, kept for the measurements
// that follow on this machine with this build.
struct CalibrateCommand {
    static constexpr CommandInfo Info{
        .word = "calibrate",
        .summary = N_("Measure how far this host's results move between measurements, and keep "
                      "it for the measurements that follow")};

    // The help texts in AddOptions repeat these defaults, so change both together.
    struct Options {
        std::optional<int> cpu;  // nothing: the first CPU this process may run on
        int series = 8;
        seconds over{std::chrono::minutes(3)};
    };

    static void AddOptions(CLI::App& command, Options& options) {
        // The setters hold a reference to `options`, which must therefore stay in place until the
        // command line is parsed.
        AddWholeNumber(command, "--cpu",
                       _("Run the series on logical CPU N (default the first this process may "
                         "run on)"),
                       0, N_("'{}' is not a CPU number"),
                       [&options](int cpu) { options.cpu = cpu; })
            ->type_name("N");
        // The limit checked is MinimumMeasurements, while the help and the refusal spell it out as
        // 5: they have to change together.
        AddWholeNumber(command, "--series", _("Take N series (default 8, at least 5)"),
                       measure::MinimumMeasurements,
                       N_("'{}' is not a number of series of 5 or more"),
                       [&options](int series) { options.series = series; })
            ->type_name("N");
        AddDuration(command, "--over", _("Spread the series over TIME (default 3m)"),
                    [&options](seconds over) { options.over = over; })
            ->type_name("TIME");
    }

    static int Run(const Options& options, const Context& context) {
        const measure::Machine& machine = context.console.machine;
        if (!options.cpu && machine.cpus.empty()) {
            fmt::print(context.err,
                       fmt::runtime(_("{}: no CPU that this process may run on is known\n")),
                       Program);
            return Failed;
        }
        const int cpu = options.cpu.value_or(machine.cpus.front().cpu);
        measure::Request request;
        request.cpu = cpu;
        // Asked with the same mode and CPU that the series will use, so that a refusal comes as a
        // misuse before anything runs.
        if (const auto reason = measure::Refusal(measure::SeriesMode::Info, request, machine)) {
            context.err << Program << ": " << *reason << '\n';
            return Usage;
        }
        const auto path = record::CalibrationPath(context.console.variable);
        if (!path) {
            fmt::print(context.err,
                       fmt::runtime(_("{}: nowhere to keep a calibration: neither HOME nor "
                                      "XDG_STATE_HOME is set\n")),
                       Program);
            return Failed;
        }
        std::optional<Calibrated> taken;
        // A throw from a later series also loses the means taken before it: they live inside
        // Calibrating's Run, and nothing has been written yet.
        try {
            taken = Calibrating(cpu, options.series, options.over, context).Run();
        } catch (const measure::CannotMeasure& error) {
            context.err << Program << ": " << error.what() << '\n';
            return Failed;
        }
        // Took has already said which series computed wrongly, so no message is needed here.
        if (!taken) {
            return Failed;
        }
        return Kept(*taken, cpu, *path, context);
    }

private:
    static int Kept(const Calibrated& taken, int cpu, const std::filesystem::path& path,
                    const Context& context) {
        // Counts the replacements too, so it can be above what --series asked for.
        const int series = static_cast<int>(taken.meansUs.size());
        // The option refuses a smaller number and wrong series never get here, so it is a signal
        // that leaves too few.
        if (series < measure::MinimumMeasurements) {
            fmt::print(context.err,
                       fmt::runtime(_("{}: ended after {} series; a calibration needs at least {}, "
                                      "so nothing is kept\n")),
                       Program, series, measure::MinimumMeasurements);
            return EndedBy(taken.interruptedBy);
        }
        // The same question that ended the replacing in Run, asked again because Run hands back
        // only the means.
        const auto variation =
            measure::VariationOf({taken.meansUs}, measure::VariationSource::Calibration);
        // Reached where the replacements ran out, or a signal stopped them, before enough series
        // agreed.
        if (!variation) {
            fmt::print(context.err,
                       fmt::runtime(_("{}: fewer than {} of the {} series agree with each other, "
                                      "so nothing is kept; something else ran on CPU {}\n")),
                       Program, measure::MinimumMeasurements, series, cpu);
            return Failed;
        }
        const record::Calibration kept{
            .key = ThisCalibrationKey(context.console),
            .variation = *variation,
            .cpu = cpu,
            .over = taken.over,
            .calibratedAt = measure::FormatUtc(context.console.machine.wallClock())};
        try {
            // Written before anything is printed, so that "Kept in" is told only of a calibration
            // that was stored.
            record::KeepCalibration(path, kept);
        } catch (const record::CalibrationError& error) {
            fmt::print(context.err,
                       fmt::runtime(_("{}: the calibration cannot be kept in {}: {}\n")), Program,
                       report::Printable(path.string()), error.what());
            return StoreFailed;
        }
        PrintCalibration(kept, series, path.string(), context);
        return EndedBy(taken.interruptedBy);
    }
};

// The list of commands points to this instance, and it can be made only here, where the struct is
// complete; without it the program does not link.
template std::unique_ptr<Invocation> NewInvocation<CalibrateCommand>();

}  // namespace cli
