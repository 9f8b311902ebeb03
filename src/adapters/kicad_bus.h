#pragma once

// KiCad's bus names: a vector bus "A[0..5]" carries A0..A5; a group bus
// "USB{D+ D-}" carries USB.D+ and USB.D-, and "{SPI0}" the members of the
// bus alias SPI0; groups may hold vectors ("{D[0..3] CLK}") and aliases.
// Braces after "~", "^" or "_" are text markup (overbar, super-, subscript),
// not a group.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarven::adapters {

// Alias name to its members, as (bus_alias "NAME" (members ...)) defines it.
using BusAliases = std::map<std::string, std::vector<std::string>, std::less<>>;

// True when name is a vector or group bus rather than a net.
bool is_bus_name(std::string_view name);

// The member nets a bus name carries, in order; nothing when name is not a
// bus or uses an alias that is not defined (the caller says what it could
// not read).
std::optional<std::vector<std::string>> expand_bus(std::string_view name,
                                                   const BusAliases& aliases);

}  // namespace tarven::adapters
