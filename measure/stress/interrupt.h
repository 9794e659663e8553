// The first interrupt that came during a stress test, or its retest.
#pragma once

#include "measure/machine.h"

namespace measure::stress {

class Interrupt {
public:
    explicit Interrupt(const Machine& machine) : machine_(machine) {}

    // Looks for one; true once one has come.
    bool Came() {
        if (const int signal = machine_.pendingInterrupt(); signal != 0 && signal_ == 0) {
            signal_ = signal;
        }
        return signal_ != 0;
    }
    int Signal() const { return signal_; }  // 0: none came

private:
    const Machine& machine_;
    int signal_ = 0;
};

}  // namespace measure::stress
