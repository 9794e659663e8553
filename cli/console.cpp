#include "cli/console.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <iterator>
#include <tuple>
#include <stdexcept>
#include <functional>
#include <fstream>
#include <iostream>
#include <ostream>

#include "cli/exit_codes.h"
#include "cli/progress.h"
#include "cli/transfer.h"
#include "analysis/outliers.h"
#include "analysis/rankings.h"
#include "measure/measurement.h"
#include "measure/registry.h"
#include "report/formats.h"
#include "report/html.h"
#include "report/text.h"
#include "sys/interrupt.h"

namespace cli {
namespace {

constexpr std::string_view Program = "pellucor-cli";

const report::Format& FormatOf(const Options& options) {
    return report::FormatNamed(options.json ? "json" : "text");
}

std::string WrongRunLine(const measure::WrongRun& wrong) {
    if (wrong.at) {
        return fmt::format(
            "CPU {} computed a wrong result in its run {} at {} into the test; it is not used "
            "again",
            wrong.cpu.value_or(0), wrong.run,
            report::FormatClock(std::chrono::duration_cast<std::chrono::seconds>(*wrong.at)));
    }
    return fmt::format("{}run {} computed a wrong result: this processor does not compute reliably",
                       wrong.cpu ? fmt::format("CPU {}, ", *wrong.cpu) : "", wrong.run);
}

// Where the output is a file or a pipe, a stress test says how it goes
// this often, in plain lines that a log keeps.
constexpr std::chrono::seconds PlainProgressEvery{10};

// What the runner prints while a mode measures: errors at once on stderr;
// progress redrawn in place on a terminal, else a stress test's in plain
// lines now and then; nothing of it around JSON.
measure::Events PrintedEvents(const Options& options, const Console& console, std::ostream& out,
                              std::ostream& err) {
    const bool onTerminal = console.progressOnTerminal && !options.json;
    const bool plain = !console.progressOnTerminal && !options.json;
    const auto view = std::make_shared<TerminalView>();
    const auto clearProgress = [view, &out] { view->Clear(out); };
    const int rows = console.terminalRows;
    const auto lastPlain = std::make_shared<std::chrono::milliseconds>(0);
    return {
        .wrongRun =
            [clearProgress, &err](const measure::WrongRun& wrong) {
                clearProgress();
                err << Program << ": " << WrongRunLine(wrong) << '\n';
            },
        .pinRefused =
            [&err](int cpu) { err << Program << ": " << measure::CannotPin(cpu).what() << '\n'; },
        .stressProgress =
            [onTerminal, plain, rows, view, lastPlain, &out](const measure::StressProgress& progress) {
                if (onTerminal) {
                    view->Show(StressViewLines(progress, rows), out);
                } else if (plain && progress.elapsed - *lastPlain >= PlainProgressEvery) {
                    *lastPlain = progress.elapsed;
                    out << ProgressLine(progress) << '\n';
                }
            },
        .seriesProgress =
            [onTerminal, view, &out](const measure::SeriesProgress& progress) {
                if (onTerminal) {
                    view->Show({ProgressLine(progress)}, out);
                }
            },
        .measuringEnded = clearProgress};
}

int ExitCodeOf(const measure::Measurement& measurement, std::ostream& err) {
    const measure::Ending ending = measurement.HowItEnded();
    if (ending.interruptedBy) {
        return InterruptedBy(*ending.interruptedBy);
    }
    if (!ending.untestedCpus.empty()) {
        fmt::print(err, "{}: CPU {} was not tested: the test ended before it ran there\n",
                   Program, sys::FormatCpuList(ending.untestedCpus));
        return Failed;
    }
    return measurement.Verified() ? Success : Failed;
}

// The measurement is on the screen already: a failure to save loses
// nothing, it only says why.
// Taken before the result is printed: from then on Ctrl-C ends a wait for
// another run's lock rather than the program, since the result is out.
struct InterruptsBefore {
    int pending;
    int count;
};

InterruptsBefore ReadyForSaving(const Console& console) {
    const InterruptsBefore before{console.machine.pendingInterrupt(), sys::InterruptCount()};
    console.machine.catchInterrupts();
    return before;
}

int Save(const Options& options, const Console& console, const measure::Measurement& measurement,
         InterruptsBefore before, std::ostream& out, std::ostream& err) {
    const auto interrupted = [before] { return sys::InterruptCount() != before.count; };
    try {
        const auto store =
            store::OpenStore(store::StoreLocation(options.database, console.variable),
                             store::Access::Write, interrupted);
        const auto id = store->Save(measurement, options.label);
        // Where() shows no password a database URI may hold.
        const std::string location = store->Where();
        // In JSON mode stdout holds the one object alone.
        if (options.json) {
            fmt::print(err, "{}: saved as result {} in {}\n", Program, id, location);
        } else {
            fmt::print(out, "Saved as result {} in {}\n", id, location);
        }
        return Success;
    } catch (const store::StoreError& error) {
        if (const int signal = console.machine.pendingInterrupt();
            before.pending == 0 && signal != 0) {
            err << Program << ": the result was not saved: interrupted\n";
            return InterruptedBy(signal);
        }
        err << Program << ": the result was not saved: " << error.what() << '\n';
        return StoreFailed;
    }
}

// Why a document could not be made, as one line.
class CannotWrite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Writer = std::function<void(std::ostream&)>;

// Written beside the file and renamed over it, so that a collector or a
// browser reading it never sees half of it, and a file that was there is
// kept whole until the new one is complete.
int WriteDocument(const std::string& path, std::string_view what, const Writer& write,
                  std::ostream& err) {
    const std::string temporary = fmt::format("{}.{}.tmp", path, getpid());
    std::string why;
    try {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        write(file);
        file.close();
        std::error_code renamed;
        if (file) {
            std::filesystem::rename(temporary, path, renamed);
        }
        if (file && !renamed) {
            return Success;
        }
        why = renamed ? renamed.message() : std::strerror(errno);
    } catch (const CannotWrite& error) {
        why = error.what();
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    fmt::print(err, "{}: the {} could not be written to {}: {}\n", Program, what, path, why);
    return OutputFailed;
}

// Debian's libjs-chart.js, which the package depends on: inlined into each
// page, so that the page needs nothing from the network.
constexpr const char* ChartLibraryPath = "/usr/share/javascript/chart.js/chart.min.js";

std::string ChartLibrary() {
    std::ifstream file(ChartLibraryPath, std::ios::binary);
    std::string code{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) {
        throw CannotWrite(fmt::format("the chart library {} cannot be read: install libjs-chart.js",
                                      ChartLibraryPath));
    }
    if (code.empty()) {
        throw CannotWrite(fmt::format("the chart library {} is missing: install libjs-chart.js",
                                      ChartLibraryPath));
    }
    return code;
}

// What a result's page shows besides it, from the history where there is
// one: a page is worth having without them.
report::PageContext PageContextFor(const measure::Measurement& measurement,
                                   store::ResultStore* store, const Console& console) {
    report::PageContext context{.chartLibrary = ChartLibrary()};
    if (store == nullptr) {
        return context;
    }
    try {
        const sys::Host host = console.machine.host(false);
        context.machines =
            analysis::RankByProcessor(store->Summaries().results, record::MachineKey(host));
        auto history = store->Newest(200, std::string(measurement.Mode().name),
                                     {.machineId = host.machineId, .thisHostName = host.name})
                           .results;
        std::ranges::reverse(history);
        context.history = std::move(history);
    } catch (const store::StoreError&) {
    }
    return context;
}

// The documents asked for beside what is printed; the worst outcome.
// The command line lets through only those the command can make.
struct Documents {
    Writer html, markdown, csv;
};

int WriteDocuments(const Options& options, const Documents& documents, std::ostream& err) {
    int outcome = Success;
    for (const auto& [path, writer, what] :
         {std::tuple{&options.html, &documents.html, "page"},
          {&options.markdown, &documents.markdown, "Markdown"},
          {&options.csv, &documents.csv, "CSV"}}) {
        if (!*path) {
            continue;
        }
        if (const int written = WriteDocument(**path, what, *writer, err); written != Success) {
            outcome = outcome == Success ? written : outcome;
        }
    }
    return outcome;
}

template <typename Typed>
Writer FormatWriter(std::string_view format, const Typed& typed) {
    return [format, &typed](std::ostream& out) {
        const report::Format& chosen = report::FormatNamed(format);
        if constexpr (std::is_same_v<Typed, measure::Measurement>) {
            chosen.measurement(typed, out);
        } else if constexpr (std::is_same_v<Typed, analysis::Comparison>) {
            chosen.comparison(typed, out);
        } else {
            chosen.history(typed, out);
        }
    };
}

template <typename Typed>
Documents DocumentsOf(const Typed& typed, Writer html) {
    return {.html = std::move(html),
            .markdown = FormatWriter("markdown", typed),
            .csv = FormatWriter("csv", typed)};
}

Writer PageOf(const measure::Measurement& measurement, store::ResultStore* store,
              const Console& console) {
    return [&measurement, store, &console](std::ostream& out) {
        report::WriteHtml(measurement, PageContextFor(measurement, store, console), out);
    };
}

Writer PageOf(const analysis::Comparison& comparison) {
    return [&comparison](std::ostream& out) {
        report::WriteHtml(comparison, {.chartLibrary = ChartLibrary()}, out);
    };
}

// The history's store where there is one to read, for a page's context.
std::unique_ptr<store::ResultStore> StoreIfAny(const Options& options, const Console& console) {
    try {
        const auto location = store::StoreLocation(options.database, console.variable);
        return store::StoreExists(location) ? store::OpenStore(location, store::Access::Read)
                                            : nullptr;
    } catch (const store::StoreError&) {
        return nullptr;
    }
}

// Output that could not be written is a failure, not a success that no one saw.
int Delivered(std::ostream& out, std::ostream& err, int exitCode) {
    if (out.flush()) {
        return exitCode;
    }
    err << Program << ": the output could not be written: " << std::strerror(errno) << '\n';
    return exitCode == Success ? OutputFailed : exitCode;
}

int MeasureAndReport(const Options& options, const Console& console, std::ostream& out,
                     std::ostream& err) {
    const auto mode = measure::FindMode(options.mode);
    if (!mode) {
        err << Program << ": no mode named " << options.mode << '\n';
        return Usage;
    }
    if (const auto reason = measure::Refusal(*mode, options.request, console.machine)) {
        err << Program << ": " << *reason << '\n';
        return Usage;
    }
    if (console.machine.cpus.empty() && mode->name != measure::SeriesMode::Info.name &&
        mode->measures) {
        err << Program << ": no CPU that this process may run on is known\n";
        return Failed;
    }
    measure::Measurement measurement;
    try {
        measurement = measure::Measure(*mode, options.request, console.machine,
                                       PrintedEvents(options, console, out, err));
    } catch (const measure::CannotMeasure& error) {
        err << Program << ": " << error.what() << '\n';
        return Failed;
    }
    const auto interruptsBefore = options.save ? ReadyForSaving(console) : InterruptsBefore{};
    FormatOf(options).measurement(measurement, out);
    if (!options.json && !options.quiet) {
        report::PrintWarnings(measurement.warnings, Program, err);
    }
    // On its way before a save waits for another run's lock.
    int exitCode = Delivered(out, err, ExitCodeOf(measurement, err));
    if (options.prometheus) {
        const int written =
            WriteDocument(*options.prometheus, "metrics",
                          FormatWriter("prometheus", measurement), err);
        exitCode = exitCode != Success ? exitCode : written;
    }
    if (options.html || options.markdown || options.csv) {
        const auto store = options.html ? StoreIfAny(options, console) : nullptr;
        const int written = WriteDocuments(
            options, DocumentsOf(measurement, PageOf(measurement, store.get(), console)), err);
        exitCode = exitCode != Success ? exitCode : written;
    }
    if (options.save) {
        const int saved = Save(options, console, measurement, interruptsBefore, out, err);
        // A wrong result or an interruption says more than a failure to save.
        return exitCode != Success ? exitCode : saved;
    }
    return exitCode;
}

std::optional<store::StoredResult> Fetch(store::ResultStore& store, std::int64_t id,
                                         std::ostream& err) {
    auto stored = store.Find(id);
    if (!stored) {
        fmt::print(err, "{}: no saved result has the id {} (see pellucor-cli history)\n", Program,
                   id);
    }
    return stored;
}

int ShowResult(store::ResultStore& store, const Options& options, const Console& console,
               std::ostream& out, std::ostream& err) {
    const auto stored = Fetch(store, options.ids.front(), err);
    if (!stored) {
        return Usage;
    }
    const measure::Measurement& measurement = stored->saved.measurement;
    // As it was printed: the JSON as it was written, the text from it.
    if (options.json) {
        out << stored->printedJson << '\n';
    } else {
        report::PrintText(measurement, out);
        if (!options.quiet) {
            report::PrintWarnings(measurement.warnings, Program, err);
        }
    }
    return WriteDocuments(options, DocumentsOf(measurement, PageOf(measurement, &store, console)),
                          err);
}

int CompareResults(store::ResultStore& store, const Options& options, std::ostream& out,
                   std::ostream& err) {
    const auto first = Fetch(store, options.ids[0], err);
    const auto second = Fetch(store, options.ids[1], err);
    if (!first || !second) {
        return Usage;
    }
    const auto comparison = analysis::Compare(first->saved, second->saved);
    FormatOf(options).comparison(comparison, out);
    if (!options.json) {
        report::PrintWarnings(comparison.warnings, Program, err);
    }
    return WriteDocuments(options, DocumentsOf(comparison, PageOf(comparison)), err);
}

// One result's page, or two results' compared; this host's newest result
// where no id is given.
int WritePage(store::ResultStore& store, const Options& options, const Console& console,
              std::ostream& out, std::ostream& err) {
    std::vector<store::StoredResult> results;
    if (options.ids.empty()) {
        const sys::Host host = console.machine.host(false);
        auto newest = store.Newest(1, std::nullopt, {.machineId = host.machineId, .thisHostName = host.name});
        if (newest.results.empty()) {
            fmt::print(err, "{}: no saved result of this host yet (see pellucor-cli history)\n", Program);
            return Usage;
        }
        results.push_back({std::move(newest.results.front()), ""});
    }
    for (const std::int64_t id : options.ids) {
        auto stored = Fetch(store, id, err);
        if (!stored) {
            return Usage;
        }
        results.push_back(std::move(*stored));
    }
    std::optional<analysis::Comparison> comparison;
    if (results.size() == 2) {
        comparison.emplace(analysis::Compare(results[0].saved, results[1].saved));
    }
    const Writer page = comparison ? PageOf(*comparison)
                                   : PageOf(results.front().saved.measurement, &store, console);
    if (options.output) {
        return WriteDocument(*options.output, "page", page, err);
    }
    try {
        page(out);
    } catch (const CannotWrite& error) {
        fmt::print(err, "{}: the page could not be written: {}\n", Program, error.what());
        return OutputFailed;
    }
    return Success;
}

// The results that can be read are listed all the same; each damaged one
// is named apart.
int ListHistory(store::ResultStore& store, const Options& options, const store::HostFilter& hosts,
                std::ostream& out, std::ostream& err) {
    const store::HistoryListing page = store.Newest(options.limit, options.modeFilter, hosts);
    FormatOf(options).history(page.results, out);
    for (const store::UnreadableResult& unreadable : page.unreadable) {
        err << Program << ": " << unreadable.why << '\n';
    }
    const int written = WriteDocuments(options, DocumentsOf(page.results, Writer()), err);
    return !page.unreadable.empty() ? StoreFailed : written;
}

// Every host's results, the readable ones ranked; a damaged one is named.
int RankMachines(store::ResultStore& store, const Options& options, const Console& console,
                 std::ostream& out, std::ostream& err) {
    const store::SummaryListing page = store.Summaries();
    if (options.command == Command::Machines) {
        FormatOf(options).machines(
            analysis::RankByProcessor(page.results, record::MachineKey(console.machine.host(false))), out);
    } else {
        FormatOf(options).outliers(analysis::FindOutliers(page.results), out);
    }
    for (const store::UnreadableResult& unreadable : page.unreadable) {
        err << Program << ": " << unreadable.why << '\n';
    }
    return page.unreadable.empty() ? Success : StoreFailed;
}

// Nothing saved at the default place yet is no error; a place that was
// named and holds nothing is most likely a slip of the keyboard.
int NoHistoryAt(const std::string& location, bool named, const Options& options, std::ostream& out,
                std::ostream& err) {
    if (named) {
        fmt::print(err, "{}: there is no history at {}\n", Program, location);
        return StoreFailed;
    }
    if (options.command == Command::History) {
        out << (options.json ? "[]" : "No saved results yet.") << '\n';
        return Success;
    }
    fmt::print(err, "{}: no saved results yet (nothing saved in {})\n", Program, location);
    return Usage;
}

int ImportIntoHistory(const Options& options, const Console& console, std::ostream& out,
                      std::ostream& err) {
    try {
        const auto location = store::StoreLocation(options.database, console.variable);
        return ImportResults(*store::OpenStore(location, store::Access::Write), options, out, err);
    } catch (const store::StoreError& error) {
        err << Program << ": nothing was imported: " << error.what() << '\n';
        return StoreFailed;
    }
}

int ReadHistory(const Options& options, const Console& console, std::ostream& out,
                std::ostream& err) {
    if (options.command == Command::Import) {
        return ImportIntoHistory(options, console, out, err);
    }
    try {
        const auto location = store::StoreLocation(options.database, console.variable);
        if (!store::StoreExists(location)) {
            const bool named = options.database || console.variable("PELLUCOR_DATABASE");
            return NoHistoryAt(location, named, options, out, err);
        }
        const auto store = store::OpenStore(location, store::Access::Read);
        switch (options.command) {
        case Command::Show: return ShowResult(*store, options, console, out, err);
        case Command::Report: return WritePage(*store, options, console, out, err);
        case Command::Compare: return CompareResults(*store, options, out, err);
        case Command::Export: return ExportResults(*store, options, out, err);
        case Command::Machines:
        case Command::Outliers: return RankMachines(*store, options, console, out, err);
        default:
            const sys::Host thisHost = console.machine.host(false);
            return ListHistory(*store, options,
                               {.machineId = thisHost.machineId,
                                .thisHostName = thisHost.name,
                                .hostName = options.host,
                                .allHosts = options.allHosts},
                               out, err);
        }
    } catch (const store::StoreError& error) {
        err << Program << ": the history cannot be read: " << error.what() << '\n';
        return StoreFailed;
    }
}

}  // namespace

namespace {

// The height of the terminal on `descriptor`; 24, a terminal's default,
// where it cannot be told.
int TerminalRows(int descriptor) {
    winsize size{};
    return ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 24;
}

}  // namespace

int RunCommand(const Options& options, const Console& console, std::ostream& out,
               std::ostream& err) {
    if (options.command != Command::Measure) {
        return Delivered(out, err, ReadHistory(options, console, out, err));
    }
    return MeasureAndReport(options, console, out, err);
}

int ConsoleMain(int argc, char* argv[],
                const std::function<measure::Machine(const sys::Topology&)>& machineOf) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = ParseCommandLine(args, std::cout, std::cerr);
    if (const int* exitCode = std::get_if<int>(&parsed)) {
        return *exitCode;
    }
    try {
        const auto topology = sys::Topology::OfThisMachine();
        const auto machine = machineOf(topology);
        return RunCommand(std::get<Options>(parsed),
                          {.machine = machine,
                           .progressOnTerminal = isatty(STDOUT_FILENO) == 1,
                           .terminalRows = TerminalRows(STDOUT_FILENO)},
                          std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << Program << ": " << error.what() << '\n';
        return Failed;
    }
}

}  // namespace cli
