#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_list.h"
#include "cli/documents.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "report/formats.h"

namespace {

// Each entry is a function that makes a command. The command is gone once its Info has been read,
// so an Info must not refer to anything the command itself owns.
std::vector<cli::CommandInfo> Listed() {
    std::vector<cli::CommandInfo> infos;
    for (const cli::NewCommand newCommand : cli::Commands()) {
        infos.push_back(newCommand()->Info());
    }
    return infos;
}

// One command runs where no word is given; every other has a word of its
// own, which --help lists with its summary.
TEST(CommandList, EveryCommandButOneHasAWordOfItsOwn) {
    std::set<std::string_view> words;
    int withoutWord = 0;
    for (const cli::CommandInfo& info : Listed()) {
        if (info.word.empty()) {
            ++withoutWord;
            continue;
        }
        // insert() reports false in `second` for a word already in the set, which is how a
        // duplicate is found.
        EXPECT_TRUE(words.insert(info.word).second) << info.word << " is listed twice";
        EXPECT_FALSE(info.summary.empty()) << info.word;
    }
    EXPECT_EQ(withoutWord, 1);
}

TEST(CommandList, EachWordHasItsOwnHelp) {
    for (const cli::CommandInfo& info : Listed()) {
        // The command without a word has nothing to put before --help, so it is left out here.
        if (info.word.empty()) {
            continue;
        }
        SCOPED_TRACE(info.word);
        const std::vector<std::string_view> args{info.word, "--help"};
        std::ostringstream out, err;
        const auto parsed = cli::ParseCommandLine(args, out, err);
        ASSERT_TRUE(std::holds_alternative<int>(parsed));
        EXPECT_EQ(std::get<int>(parsed), cli::Success);
        // rfind from position 0 finds the text only at the very start, so the help must open with
        // the listed summary and then the usage line. The space after the word keeps a longer word
        // from matching.
        EXPECT_EQ(out.str().rfind(std::string(info.summary) + "\nUsage: pellucor-cli " +
                                      std::string(info.word) + " ",
                                  0),
                  0u)
            << out.str();
    }
}

struct ChoiceCase {
    const char* name;
    std::vector<std::string_view> args;
    std::string_view word;  // of the command chosen; none for the measurement
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

// The command of the word given, and only where none is given the
// measurement: no command stands in for another.
TEST_P(Choice, IsTheCommandOfTheWordGiven) {
    std::ostringstream out, err;
    auto parsed = cli::ParseCommandLine(GetParam().args, out, err);
    ASSERT_TRUE(std::holds_alternative<cli::ParsedCommandLine>(parsed)) << err.str();
    EXPECT_EQ(std::get<cli::ParsedCommandLine>(parsed).command->Info().word, GetParam().word);
}

// The first two cases give no word and expect the empty one, a mode option not being a word. An
// option before the word must not hide it, as in shared_option_first.
INSTANTIATE_TEST_SUITE_P(
    Commands, Choice,
    testing::Values(ChoiceCase{"nothing", {}, ""},
                    ChoiceCase{"a_mode", {"--per-core", "--json"}, ""},
                    ChoiceCase{"history", {"history"}, "history"},
                    ChoiceCase{"shared_option_first", {"--json", "history"}, "history"},
                    ChoiceCase{"show", {"show", "1"}, "show"},
                    ChoiceCase{"compare", {"compare", "1", "2"}, "compare"},
                    ChoiceCase{"export", {"export", "--all"}, "export"},
                    ChoiceCase{"import", {"import", "box1.jsonl"}, "import"},
                    ChoiceCase{"machines", {"machines"}, "machines"},
                    ChoiceCase{"outliers", {"outliers"}, "outliers"},
                    ChoiceCase{"report", {"report"}, "report"}),
    [](const auto& info) { return std::string(info.param.name); });

// What each command that writes documents prints, and so what its
// documents are of.
enum class Printed { Measurement, Comparison, History };

const std::map<std::string_view, Printed> PrintedBy{{"", Printed::Measurement},
                                                    {"show", Printed::Measurement},
                                                    {"compare", Printed::Comparison},
                                                    {"history", Printed::History}};

// A page is of a result or of two compared, never of a list.
bool Renders(std::string_view format, Printed printed) {
    if (format == cli::PageFormat) {
        return printed != Printed::History;
    }
    const report::Format& renderer = report::FormatNamed(format);
    switch (printed) {
    case Printed::Measurement: return renderer.measurement != nullptr;
    case Printed::Comparison: return renderer.comparison != nullptr;
    case Printed::History: return renderer.history != nullptr;
    }
    return false;
}

// Each kind of document is taken only by commands whose word is listed and
// whose output its format renders; its option is one of the program's.
TEST(DocumentKinds, AreTakenByListedCommandsThatTheirFormatRenders) {
    std::set<std::string_view> words;
    for (const cli::CommandInfo& info : Listed()) {
        words.insert(info.word);
    }
    const std::vector<std::string_view> help{"--help"};
    std::ostringstream out, err;
    cli::ParseCommandLine(help, out, err);
    for (const cli::DocumentKind& kind : cli::DocumentKinds()) {
        SCOPED_TRACE(kind.option);
        EXPECT_NE(out.str().find(std::string(kind.option) + " FILE"), std::string::npos);
        EXPECT_TRUE(Renders(kind.format, Printed::Measurement));
        for (const std::string_view word : kind.takenBy) {
            EXPECT_TRUE(words.contains(word)) << word;
            ASSERT_TRUE(PrintedBy.contains(word)) << word << " prints nothing this test knows";
            EXPECT_TRUE(Renders(kind.format, PrintedBy.at(word))) << word;
        }
    }
}

}  // namespace
