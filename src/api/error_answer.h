#pragma once

// The one place where an error becomes an HTTP answer. Each error kind has
// one status; the route only says how its failures read (RouteFailures), so
// no route catches anything and no status is chosen by a message's text.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "api/http.h"
#include "util/errors.h"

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
// RefusedError 403, OperationFailedError 500; nothing for any other error.
std::optional<int> typed_error_status(const std::exception& error);

// A failure inside one stage of a route whose stages read their own way
// (the change check reads two revisions, then compares them); what() is the
// underlying failure's text.
struct StageFailure : Error {
  StageFailure(RouteFailures stage_texts, const std::string& cause)
      : Error(cause), texts(std::move(stage_texts)) {}
  RouteFailures texts;
};

// Whether an error is answered as it is, whatever stage it left: a typed
// error, the route's refusal of the request, or a stage's failure.
bool answers_itself(const std::exception& error);

// Runs one stage of a route; a failure that does not answer itself leaves
// as a StageFailure with the stage's texts.
template <typename Stage>
auto in_stage(const RouteFailures& texts, Stage&& stage) -> decltype(stage()) {
  try {
    return std::forward<Stage>(stage)();
  } catch (const std::exception& e) {
    if (answers_itself(e)) throw;
    throw StageFailure(texts, e.what());
  }
}

// The answer to an error that left the handler of route (e.g. "GET
// /gate/history"):
// - RequestValidationError: 422 with its problem list; HttpError: its
//   status and text. Neither is logged.
// - A typed error: its status, detail its text unchanged, logged as
//   refusal_log + text when the route has one.
// - Anything else: 500 "{detail}{text}", logged at error level as
//   "{log}{text}" by "tarven.api.routes", with the texts of the stage it
//   left (StageFailure) or else the route's; without route texts, 500
//   "Internal error: {text}", logged by "tarven.api.app" as "Unhandled
//   error in {route}: {text}".
ErrorAnswer answer_error(const std::exception& error,
                         const RouteFailures& failures,
                         const std::string& route);

}  // namespace tarven::api
