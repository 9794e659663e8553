// Runs the stages of one benchmark run in RunWorkload's order and has
// callgrind dump its counts after each, so that every dump holds exactly one
// stage's instructions, whatever GCC inlined, cloned or tail-called inside
// it. RunWorkload itself is not called: in it GCC calls the sorts' local
// clones directly, so there the sorts have no boundary worth naming.
#include <memory>

#include <valgrind/callgrind.h>

#include "bench/workload.h"

namespace {

struct Stage {
    const char* name;
    void (*run)(bench::TBenchMatrix&);
};

constexpr Stage Stages[] = {
    {"FillMatrix", bench::FillMatrix},
    {"TransformMatrix", bench::TransformMatrix},
    {"SortRowsDescending", bench::SortRowsDescending},
    {"SortRowsAscending", bench::SortRowsAscending},
};

}  // namespace

int main() {
    const auto matrix = std::make_unique<bench::TBenchMatrix>();
    // Start-up is no stage's work.
    CALLGRIND_ZERO_STATS;
    for (const Stage& stage : Stages) {
        stage.run(*matrix);
        CALLGRIND_DUMP_STATS_AT(stage.name);
    }
}
