#pragma once

// Date and time cells as text: serial day numbers of the 1900 and 1904 date
// systems, and the ISO 8601 texts of t="d" cells.

#include <optional>
#include <string>
#include <string_view>

namespace tarven::adapters::xlsx::detail {

// The text of a serial date number, or nothing when it is outside the years
// 1900 to 9999 (the cell then stays a number).
std::optional<std::string> serial_text(double serial, bool date1904);

// An ISO 8601 date, date-time or time (t="d" cells); nothing when the text
// has another form. A zone suffix is dropped: cells have no zone.
std::optional<std::string> iso_text(std::string_view s);

}  // namespace tarven::adapters::xlsx::detail
