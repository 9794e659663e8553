#include <iostream>
#include <string_view>
#include <vector>

#include "console.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return console::Run(args, {.series = {}, .cpuModel = console::ReadCpuModelName()},
                        std::cout, std::cerr);
}
