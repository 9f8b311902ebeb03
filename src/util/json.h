#pragma once

// The one JSON value type of the product: key order is insertion order, so
// every document reads back and writes out in the order it was built.

#include <nlohmann/json.hpp>

namespace tarven {
using Json = nlohmann::ordered_json;
}  // namespace tarven
