#pragma once

#include <stdexcept>

namespace tarven {
// Base of the errors we raise on purpose; what() is the whole message.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Nothing exists at a path the caller named.
struct FileNotFoundError : Error {
  using Error::Error;
};
}  // namespace tarven
