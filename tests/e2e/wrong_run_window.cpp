// The window program as it is, except that the fourth run of every series
// leaves one element one bit off, as an unstable processor would: for
// driving the wrong-result path end to end. Built with the tests only.
#include <cmath>

#include "app/entry.h"
#include "measure/machine.h"

int main(int argc, char* argv[]) {
    return entry::RunWindowProgram(argc, argv, [](const sys::Topology& topology) {
        measure::Machine machine = measure::ThisMachine(topology);
        machine.workload = [run = 0](bench::TBenchMatrix& matrix, int) mutable {
            bench::RunWorkload(matrix);
            if (++run % bench::RunCount == 4) {
                matrix[123][45] = std::nextafter(matrix[123][45], 0.0);
            }
        };
        return machine;
    });
}
