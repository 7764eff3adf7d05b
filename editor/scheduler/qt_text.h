#pragma once
// Texts of the schedule model (bytes, UTF-8 in practice) as Qt strings: bytes
// that are not valid UTF-8 (a name typed on a Latin-1 system) are taken as
// Latin-1, as everywhere else in the system, instead of being lost.
#include <QString>
#include <string_view>

#include "core/database/sql.h"

namespace telvar::editor {

inline QString QtText(std::string_view text) { return QString::fromStdString(ToValidUtf8(text)); }

}  // namespace telvar::editor
