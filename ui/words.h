// Words of the gettext catalogue, which come as UTF-8, as Qt's text.
#pragma once

#include <QString>

#include "sys/translation.h"

namespace words {

// Give it _("…") or P_(…): Tr(_("Save to history")).
inline QString Tr(const char* translated) {
    return QString::fromUtf8(translated);
}

}  // namespace words
