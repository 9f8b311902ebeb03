#pragma once

// The error vocabulary of the product. Each kind says what went wrong in
// words a caller can act on, and the HTTP layer answers each kind with one
// status, so a service throws the kind and never thinks about status codes.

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

// A run or record the caller named does not exist (HTTP 404). Plain
// look-ups answer nothing instead; this is for operations that cannot go on
// without it.
struct NotFoundError : Error {
  using Error::Error;
};

// A value the caller passed that the operation refuses, with the fixed
// message naming it (HTTP 400). A std::invalid_argument, so code that
// catches the standard kind keeps working.
struct InvalidValueError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The caller is not allowed to do this, whoever asks how (HTTP 403): a name
// off the project's approver roster, a second approval by the same person.
struct RefusedError : Error {
  using Error::Error;
};

// An operation failed and its message already names the step and the cause
// in full (HTTP 500 with the message unchanged, no prefix added).
struct OperationFailedError : Error {
  using Error::Error;
};
}  // namespace tarven
