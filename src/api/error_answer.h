#pragma once

// The one place where an error becomes an HTTP answer. Each error kind has
// one status; the route only says how its failures read (RouteFailures), so
// no route catches anything and no status is chosen by a message's text.

#include <exception>
#include <optional>
#include <string>

#include "api/http.h"

namespace tarven::api {

// A line for the process log that the answer calls for.
struct LogNote {
  enum class Level { WARNING, ERROR };
  Level level = Level::ERROR;
  std::string component;
  std::string message;
  bool operator==(const LogNote&) const = default;
};

struct ErrorAnswer {
  HttpResponse response;
  std::optional<LogNote> log;
};

// The status of a typed error: NotFoundError 404, InvalidValueError 400,
// OperationFailedError 500; nothing for any other error.
std::optional<int> typed_error_status(const std::exception& error);

// The answer to an error that left the handler of route (e.g. "GET
// /gate/history"):
// - RequestValidationError: 422 with its problem list; HttpError: its
//   status and text. Neither is logged.
// - A typed error: its status, detail its text unchanged, logged as
//   refusal_log + text when the route has one.
// - Anything else: 500 "{detail}{text}", logged at error level as
//   "{log}{text}" by "tarven.api.routes"; without route texts, 500
//   "Internal error: {text}", logged by "tarven.api.app" as "Unhandled
//   error in {route}: {text}".
ErrorAnswer answer_error(const std::exception& error,
                         const RouteFailures& failures,
                         const std::string& route);

}  // namespace tarven::api
