#include "cli/documents.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <tuple>
#include <utility>

#include "analysis/rankings.h"
#include "cli/exit_codes.h"
#include "cli/exit_policy.h"
#include "cli/program.h"
#include "report/html.h"

namespace cli {
namespace {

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
        auto history = store
                           ->Newest(200, std::string(measurement.Mode().name),
                                    {.machineId = host.machineId, .thisHostName = host.name})
                           .results;
        std::ranges::reverse(history);
        context.history = std::move(history);
    } catch (const store::StoreError&) {
    }
    return context;
}

}  // namespace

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

int WriteDocuments(const DocumentPaths& paths, const DocumentWriters& writers, std::ostream& err) {
    int outcome = Success;
    for (const auto& [path, writer, what] : {std::tuple{&paths.html, &writers.html, "page"},
                                             {&paths.markdown, &writers.markdown, "Markdown"},
                                             {&paths.csv, &writers.csv, "CSV"}}) {
        if (!*path) {
            continue;
        }
        outcome = FirstFailure(outcome, WriteDocument(**path, what, *writer, err));
    }
    return outcome;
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

std::unique_ptr<store::ResultStore> StoreIfAny(const SharedOptions& shared,
                                               const Console& console) {
    try {
        const auto location = store::StoreLocation(shared.database, console.variable);
        return store::StoreExists(location) ? store::OpenStore(location, store::Access::Read)
                                            : nullptr;
    } catch (const store::StoreError&) {
        return nullptr;
    }
}

}  // namespace cli
