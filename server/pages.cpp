/*
 * Turns rankings into whole HTML pages by joining strings: rows go into tables, tables into a
 * body, and Page wraps the body in the shared head and style. Text is escaped where it enters the
 * markup, so finished markup is passed on as it is. The wording comes from `_`, which takes no
 * language, so the public functions have to run inside Words::In; their Language argument sets the
 * lang attribute and the links.
 */
#include "server/pages.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "analysis/rankings.h"
#include "measure/registry.h"
#include "record/summary.h"
#include "report/html.h"
#include "report/text.h"
#include "server/url.h"
#include "store/results_api.h"
#include "sys/translation.h"

namespace server {
namespace {

// What the service's pages add to the look every page shares.
constexpr std::string_view Style = R"(
a { color: #3d7dd8; }
input[type=search] { font: inherit; padding: 0.3em 0.5em; width: 24em; max-width: 100%; margin: 0.8em 0; }
th:nth-child(2), td:nth-child(2) { text-align: left; }
tr.outlier td { color: var(--muted); }
@media print { input { display: none; } }
)";

// Hides the rows whose model does not hold what is typed, whatever its case.
constexpr std::string_view Search = R"(
document.getElementById('search').addEventListener('input', function () {
  const words = this.value.toLowerCase();
  for (const row of document.querySelectorAll('table.ranked tbody tr')) {
    row.hidden = !row.dataset.model.toLowerCase().includes(words);
  }
});
)";

// A figure left out for too few machines, as a dash rather than nothing, so
// that the reader sees it was not forgotten.
std::string TenthsOr(const std::optional<double>& us) {
    return us ? report::Tenths(*us) : "—";
}

// `title` is plain text and is escaped here, while `body` goes in as it stands, so callers escape
// what they put into it.
std::string Page(Language language, const std::string& title, const std::string& body) {
    // Style follows report::PageStyle, so of two rules of equal weight the service's wins. Both
    // are arguments, not part of the format string, so their CSS braces need no doubling.
    return fmt::format(
        "<!DOCTYPE html>\n<html lang=\"{}\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>{}</title>\n<style>{}{}</style>\n</head>\n<body>\n{}</body>\n</html>\n",
        CodeOf(language), report::HtmlText(title), report::PageStyle, Style, body);
}

// Made for an href, hence the escaped ampersand; the mode is percent-encoded so that an ampersand
// in it cannot end the value. The result can follow a path or stand alone, and alone it keeps the
// path of the page it is on.
std::string Query(const std::string& mode, Language language) {
    return fmt::format("?mode={}&amp;lang={}", PercentEncoded(mode), CodeOf(language));
}

// The mode links lead to the ranking at `/`, even from a processor's page, whereas the language
// link is a bare query and stays on the page shown.
std::string ModeLinks(const std::string& mode, Language language) {
    std::string links = fmt::format("<p>{} ", report::HtmlText(_("Mode:")));
    for (const std::string_view name : measure::MeasuringModeNames()) {
        const std::string shown = report::HtmlText(name);
        links += name == mode ? fmt::format("<strong>{}</strong> ", shown)
                              : fmt::format("<a href=\"/{}\">{}</a> ",
                                            Query(std::string(name), language), shown);
    }
    // Russian offers English, any other value offers Russian. The link's name is not translated:
    // it is written in the language it leads to, for a reader who cannot read the current one.
    const Language other = language == Language::Russian ? Language::English : Language::Russian;
    return links + fmt::format("· <a href=\"{}\">{}</a></p>\n", Query(mode, other),
                               other == Language::Russian ? "Русский" : "English");
}

// Places count within one kind, because rows of the other are skipped before `place` grows: with
// two physical models and one virtual, the first table shows 1 and 2 and the second starts at 1
// again.
std::string RankingRows(const std::string& mode, const std::vector<RankedProcessor>& ranking,
                        bool virtualMachines, Language language) {
    std::string rows;
    int place = 0;
    for (const RankedProcessor& processor : ranking) {
        if (processor.virtualMachines != virtualMachines) {
            continue;
        }
        // The escaped name serves the cell and data-model, which the search script compares with
        // what is typed. The link takes the raw name, since encoding the escaped one would name
        // another model.
        const std::string model = report::HtmlText(processor.model);
        rows += fmt::format(
            "<tr data-model=\"{0}\"><td>{1}</td><td><a href=\"/processors/{2}{3}\">{0}</a></td>"
            "<td>{4}</td><td>{5}</td><td>{6}</td><td>{7}</td></tr>\n",
            model, ++place, PercentEncoded(processor.model), Query(mode, language),
            processor.counted, report::Tenths(processor.medianUs), TenthsOr(processor.p10Us),
            TenthsOr(processor.p90Us));
    }
    return rows;
}

// The physical machines' table, or the virtual machines' below it: a
// virtual machine's score tells more of its host's load than of its
// processor.
std::string RankingTable(const std::string& mode, const std::vector<RankedProcessor>& ranking,
                         bool virtualMachines, Language language) {
    const std::string rows = RankingRows(mode, ranking, virtualMachines, language);
    if (rows.empty()) {
        return "";
    }
    const std::string heading =
        virtualMachines
            ? fmt::format("<h2>{}</h2>\n<p class=\"muted\">{}</p>\n",
                          report::HtmlText(_("Virtual machines")),
                          report::HtmlText(_("Ranked apart: a virtual machine's score depends on "
                                             "its host's other work as much as on its processor.")))
            : "";
    // Both tables may stand on one page, so their ids differ, while they share the class `ranked`
    // because the search script finds its rows by it. The headings follow the order of the cells
    // in RankingRows.
    return fmt::format(
        "{}<table id=\"{}\" class=\"ranked\"><thead><tr><th>#</th><th>{}</th><th>{}</th>"
        "<th>{}</th><th>{}</th><th>{}</th></tr></thead>\n<tbody>\n{}</tbody></table>\n",
        heading, virtualMachines ? "virtual" : "ranking", report::HtmlText(_("Processor model")),
        report::HtmlText(_("Machines")), report::HtmlText(_("Median, ms")),
        report::HtmlText(_("10th percentile, ms")), report::HtmlText(_("90th percentile, ms")),
        rows);
}

// Lacks the class `ranked`, so the search leaves its rows alone.
std::string ReferenceTable() {
    std::string rows;
    for (const analysis::ReferenceScore& reference : analysis::ReferenceScores()) {
        rows += fmt::format("<tr><td>{}</td><td>{}</td></tr>\n",
                            report::HtmlText(reference.processor), reference.ms);
    }
    return fmt::format(
        "<h2>{}</h2>\n<p class=\"muted\">{}</p>\n<table id=\"reference\"><thead><tr><th>{}</th>"
        "<th>{}</th></tr></thead>\n<tbody>\n{}</tbody></table>\n",
        report::HtmlText(_("The window's table of 2003")),
        report::HtmlText(_("Scores of the series measured in 2003 on the processors of the "
                           "window's table, kept apart from the uploaded ones.")),
        report::HtmlText(_("Processor model")), report::HtmlText(_("Score, ms")), rows);
}

// The newest result's measuring day, linked to its JSON, and its label;
// nothing where that result is no longer stored.
std::string NewestCells(const store::MachineScore& score) {
    // Both branches yield two cells, which keeps the columns after them in line.
    if (!score.newestId || !score.newestTakenAt) {
        return "<td></td><td></td>";
    }
    // The first ten characters are the day where the time is written like 2024-05-06T07:08:09.
    return fmt::format("<td><a href=\"{}\">{}</a></td><td>{}</td>",
                       store::api::Filled(store::api::Result, std::to_string(*score.newestId)),
                       report::HtmlText(score.newestTakenAt->substr(0, 10)),
                       report::HtmlText(score.newestLabel.value_or("")));
}

// Outliers are numbered too, so the last place can exceed the group's `counted`: four machines
// with one outlier are numbered 1 to 4 while `counted` is 3.
std::string MachinesTable(const RankedProcessor& group) {
    std::string rows;
    int place = 0;
    for (const RankedMachine& machine : group.machines) {
        const std::string name = machine.score.machineId
                                     ? report::HtmlText(machine.score.machineId->substr(0, 16))
                                     : report::HtmlText(_(record::UnnamedMachine));
        // NewestCells brings its own two cells, so its placeholder has none around it and the row
        // comes to seven, as many as the headings.
        rows += fmt::format(
            "<tr{}><td>{}</td><td>{}</td><td>{}</td><td>{}</td>{}<td>{}</td></tr>\n",
            machine.outlier ? " class=\"outlier\"" : "", ++place, name,
            report::Tenths(machine.score.scoreUs), machine.score.results,
            NewestCells(machine.score),
            machine.outlier ? report::HtmlText(_("slower than the others: left out")) : "");
    }
    return fmt::format(
        "{}<table class=\"machines\" id=\"{}\"><thead><tr><th>#</th><th>{}</th><th>{}</th>"
        "<th>{}</th><th>{}</th><th>{}</th><th></th></tr></thead>\n<tbody>\n{}</tbody></table>\n",
        group.virtualMachines
            ? fmt::format("<h2>{}</h2>\n", report::HtmlText(_("Virtual machines")))
            : "",
        group.virtualMachines ? "virtual-machines" : "machines", report::HtmlText(_("Machine")),
        report::HtmlText(_("Score, ms")), report::HtmlText(_("Results")),
        report::HtmlText(_("Newest result")), report::HtmlText(_("Label")), rows);
}

}  // namespace

std::string RankingPage(const std::string& mode, const std::vector<RankedProcessor>& ranking,
                        Language language) {
    const std::string title = _("Processors ranked");
    // The sentence is translated before it is filled in, so its format is known only at run time
    // and needs fmt::runtime. A translation with more placeholders than the one filled here would
    // make formatting throw.
    std::string body =
        fmt::format("<h1>{}</h1>\n{}<p class=\"muted\">{}</p>\n", report::HtmlText(title),
                    ModeLinks(mode, language),
                    report::HtmlText(fmt::format(
                        fmt::runtime(_("Each machine counts once, by the median of its results "
                                       "that computed rightly and undisturbed; machines far "
                                       "slower than the others of their model are left out of "
                                       "its figures. The percentiles are shown for models of at "
                                       "least {} machines.")),
                        MachinesForPercentiles)));
    if (ranking.empty()) {
        body += fmt::format("<p>{}</p>\n",
                            report::HtmlText(_("No result of this mode has been ranked yet.")));
    } else {
        // The script stands after the search box and the tables, since it runs as soon as the
        // browser reaches it and looks the box up at once.
        body += fmt::format(
            "<input id=\"search\" type=\"search\" placeholder=\"{}\" autocomplete=\"off\">\n"
            "{}{}<script>{}</script>\n",
            report::HtmlText(_("Search by model")), RankingTable(mode, ranking, false, language),
            RankingTable(mode, ranking, true, language), Search);
    }
    if (mode == analysis::ReferenceMode) {
        body += ReferenceTable();
    }
    return Page(language, title, body);
}

std::string ProcessorPage(const std::string& mode, const std::vector<RankedProcessor>& groups,
                          Language language) {
    // front() needs at least one group; Service::ProcessorPage answers 404 before it would pass
    // none.
    const std::string& model = groups.front().model;
    std::string body = fmt::format("<h1>{}</h1>\n{}<p><a href=\"/{}\">{}</a></p>\n",
                                   report::HtmlText(model), ModeLinks(mode, language),
                                   Query(mode, language), report::HtmlText(_("All processors")));
    for (const RankedProcessor& group : groups) {
        body += MachinesTable(group);
    }
    return Page(language, model, body);
}

// `why` is plain text, escaped here. The way back carries the language but no mode, so Handle
// falls back to `series`.
std::string ErrorPage(int status, const std::string& why, Language language) {
    const std::string title = fmt::format(fmt::runtime(_("Error {}")), status);
    const std::string body = fmt::format(
        "<h1>{}</h1>\n<p>{}</p>\n<p><a href=\"/?lang={}\">{}</a></p>\n", report::HtmlText(title),
        report::HtmlText(why), CodeOf(language), report::HtmlText(_("All processors")));
    return Page(language, title, body);
}

}  // namespace server
