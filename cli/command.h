// What every command of pellucor-cli is, as the list of commands, the
// command line and the dispatcher see it. How a command is written:
// command_definition.h.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>

#include "cli/shared_options.h"
#include "measure/machine.h"
#include "store/result_store.h"
#include "sys/translation.h"

namespace CLI {
class App;
}

namespace cli {

// What a command needs of the history. The dispatcher opens it accordingly,
// the same way for every command, and says the same when it cannot.
enum class StoreNeed {
    None,         // none, or one of its own choosing (a measurement's --save)
    Read,         // an existing one, only read; where there is none, that is an error
    ReadOrEmpty,  // as Read, but none yet at the default place is an empty history
    Write,        // created where there is none
};

struct CommandInfo {
    // The word after the program's name that chooses the command; none for
    // the measurement, which runs where no word is given.
    std::string_view word;
    std::string_view summary;  // its line under Subcommands in --help
    StoreNeed store = StoreNeed::None;
    // What it says, before the reason, when the history fails it.
    std::string_view storeFailure = N_("the history cannot be read");
    // It finds out itself whether its output could be written, part way (a
    // measurement, before it saves); for the others the dispatcher does, at
    // their end.
    bool deliversItself = false;
};

// What the runner runs on.
struct Console {
    const measure::Machine& machine;
    store::VariableReader variable = store::EnvironmentVariables();
    bool progressOnTerminal = false;  // stdout is a terminal that can take a progress line
    int terminalRows = 24;            // its height, for a stress test's view
    int terminalColumns = 0;          // its width, where it can be told
};

// What a command runs with besides its own options.
struct Context {
    const SharedOptions& shared;
    const Console& console;
    std::ostream& out;
    std::ostream& err;
};

// A command and its options, which the command line fills in.
class Invocation {
public:
    virtual ~Invocation() = default;

    virtual const CommandInfo& Info() const = 0;
    // The command's options into `app`: its subcommand's; for the
    // measurement, the program's own, among which it places the shared ones.
    virtual void AddOptions(CLI::App& app, SharedOptions& shared) = 0;
    // `store` is the history opened as Info().store says; null for None.
    virtual int Run(store::ResultStore* store, const Context& context) const = 0;
};

// An invocation of `Command` with its options as they are before the
// command line is read. The list of commands names it; the command's own
// file defines it (see command_definition.h).
template <typename Command>
std::unique_ptr<Invocation> NewInvocation();

}  // namespace cli
