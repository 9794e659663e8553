// How a command is written: a file of its own in cli/commands/, named for
// its word, that defines its struct in namespace cli, of the shape that
// CommandDefinition asks for, and ends by instantiating NewInvocation for it:
//
//     template std::unique_ptr<Invocation> NewInvocation<HistoryCommand>();
//
// and a line in command_list.cpp. A command without its Run, or with a Run
// that takes no history where it needs one, does not compile.
#pragma once

#include <CLI/CLI.hpp>

#include <concepts>
#include <memory>
#include <utility>

#include "cli/command.h"

namespace cli {

// Its options into its subcommand; the measurement's, which are the
// program's own, also place the shared ones.
template <typename Command>
concept AddsItsOptions =
    (Command::Info.word.empty() &&
     requires(CLI::App & app, typename Command::Options& options, SharedOptions& shared) {
         Command::AddOptions(app, options, shared);
     }) ||
    (!Command::Info.word.empty() && requires(CLI::App & app, typename Command::Options& options) {
        Command::AddOptions(app, options);
    });

// A command that needs the history is handed it, opened.
template <typename Command>
concept RunsAsItNeeds = (Command::Info.store == StoreNeed::None &&
                         requires(const typename Command::Options& options,
                                  const Context& context) {
                             { Command::Run(options, context) } -> std::same_as<int>;
                         }) ||
                        (Command::Info.store != StoreNeed::None &&
                         requires(const typename Command::Options& options,
                                  store::ResultStore& store, const Context& context) {
                             { Command::Run(options, store, context) } -> std::same_as<int>;
                         });

template <typename Command>
concept CommandDefinition = requires {
    { Command::Info } -> std::convertible_to<CommandInfo>;
    typename Command::Options;
}
&&AddsItsOptions<Command>&& RunsAsItNeeds<Command>;

// For a command that has no options of its own.
struct WithoutOptions {
    struct Options {};
    static void AddOptions(CLI::App&, Options&) {}
};

template <CommandDefinition Command>
class InvocationOf final : public Invocation {
public:
    explicit InvocationOf(typename Command::Options options = {}) : options_(std::move(options)) {}

    const CommandInfo& Info() const override { return Command::Info; }

    void AddOptions(CLI::App& app, SharedOptions& shared) override {
        if constexpr (Command::Info.word.empty()) {
            Command::AddOptions(app, options_, shared);
        } else {
            Command::AddOptions(app, options_);
        }
    }

    int Run(store::ResultStore* store, const Context& context) const override {
        if constexpr (Command::Info.store == StoreNeed::None) {
            return Command::Run(options_, context);
        } else {
            return Command::Run(options_, *store, context);
        }
    }

private:
    typename Command::Options options_;
};

template <typename Command>
std::unique_ptr<Invocation> NewInvocation() {
    return std::make_unique<InvocationOf<Command>>();
}

}  // namespace cli
