// Every command of pellucor-cli.
#pragma once

#include <memory>
#include <span>

#include "cli/command.h"

namespace cli {

using NewCommand = std::unique_ptr<Invocation> (*)();

// In the order that --help lists them.
std::span<const NewCommand> Commands();

}  // namespace cli
