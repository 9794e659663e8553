// What the number in the result field is worth, in a desktop user's words:
// a valid score, a doubtful one (something disturbed the test), or none at
// all (the processor computed wrongly); each reason with what to do.
#pragma once

#include <QString>

#include <vector>

#include "measure/measurement.h"

namespace standing {

enum class Standing { Valid, Doubtful, Wrong };

struct Reason {
    QString what;
    QString advice;
};

struct Assessment {
    Standing standing = Standing::Valid;
    QString headline;
    std::vector<Reason> reasons;  // wrong runs first, then each warning
};

Assessment Assess(const measure::Measurement& measurement);

// The headline in bold and the reasons as a list, for a tooltip or a label.
QString AsHtml(const Assessment& assessment);

}  // namespace standing
