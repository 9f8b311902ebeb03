#pragma once

// Which cell formats of a workbook show dates: a number in such a cell is a
// serial date.

#include <string>
#include <string_view>
#include <vector>

namespace tarven::adapters::xlsx::detail {

class ZipArchive;

// A format code shows a date or time when, outside quoted texts, escaped
// characters and bracketed colours or locales, it has a d, m, y, h or s;
// an elapsed-time bracket ([h], [mm], [ss]) counts as time.
bool is_date_format_code(std::string_view code);

// For each cell format (the s attribute of a cell), whether it shows a date;
// empty when part is empty or absent.
std::vector<bool> read_date_styles(const ZipArchive& zip,
                                   const std::string& part);

}  // namespace tarven::adapters::xlsx::detail
