#pragma once

// Parsing of large ordered JSON objects in linear time. The ordered map of
// the JSON library looks a key up by scanning all members, so reading an
// object of n members costs n² comparisons; a manifest of ten thousand runs
// would take seconds. This reader gives the same document (key order kept,
// a repeated key's last value at its first position) with an index for
// objects of more than a few members.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.h"

namespace tarven::state {

// Throws Json::parse_error on malformed input, as the library's parser does.
Json parse_ordered_json(std::string_view text);

// Appends a member whose key the caller knows to be new, without the scan
// for an existing one.
void append_member(Json& object, std::string key, Json value);

// Room for count members, so that appending never copies the members
// already there (the keys are const, so a growing object copies rather
// than moves its members).
void reserve_members(Json& object, std::size_t count);

}  // namespace tarven::state
