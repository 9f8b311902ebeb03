#pragma once

// Grouped reference cells of BOM exports: design tools and assembly houses
// write one row per part value and list its designators in one cell
// ("R1,R2", "C1 C14 C19", "R1-R4"). These helpers turn such a cell into the
// designators it names, in the order written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarven::adapters {

// A range that would name more designators than this is kept as written:
// no export lists that many parts in one row, and a typing slip
// ("R1-R100000") must not flood the model.
inline constexpr std::size_t MAX_RANGE_DESIGNATORS = 10000;

// The designators of one reference cell. Separators are runs of commas,
// semicolons and Unicode white space; a piece "R1-R4" or "R1–R4" (also
// written "R1 - R4") whose two ends share one prefix and ascend names every
// designator between them, zero padding kept ("R08-R10" gives R08, R09,
// R10). Anything else, "U1-A" or "R4-R1" among them, stays one designator
// as written. Duplicates are kept; an empty or blank cell gives nothing.
std::vector<std::string> split_designators(std::string_view cell);

// Whether the cell may name more than one designator, without splitting it:
// false for the usual "R1", so single references cost one scan.
bool may_list_designators(std::string_view cell);

}  // namespace tarven::adapters
