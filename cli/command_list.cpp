#include "cli/command_list.h"

namespace cli {

// Every command. A new command is a file of its own in cli/commands/ that
// defines its struct, and a line here that names it: the command line, its
// --help, the opening of the history and the dispatch all take it from this
// list. A command named here without its file fails to link; a file in
// cli/commands/ that is not named here fails the tests. One a line:
// clang-format off
constexpr NewCommand List[]{
    NewInvocation<struct MeasureCommand>,  // without a word: pellucor-cli alone
    NewInvocation<struct HistoryCommand>,
    NewInvocation<struct ShowCommand>,
    NewInvocation<struct CompareCommand>,
    NewInvocation<struct ExportCommand>,
    NewInvocation<struct ImportCommand>,
    NewInvocation<struct MachinesCommand>,
    NewInvocation<struct OutliersCommand>,
    NewInvocation<struct ReportCommand>,
    NewInvocation<struct UploadCommand>,
    NewInvocation<struct RankCommand>,
    NewInvocation<struct CalibrateCommand>,
};
// clang-format on

std::span<const NewCommand> Commands() {
    return List;
}

}  // namespace cli
