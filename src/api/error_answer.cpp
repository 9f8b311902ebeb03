/*
 * Maps an exception to a response and, where called for, a log line, which it returns rather than
 * writes. answer_error tries the kinds in turn: request refusals, typed errors, then everything
 * else as a 500. typed_error_status is shared with answers_itself, so both agree on which errors
 * count as typed.
 */
#include "api/error_answer.h"

namespace tarven::api {
namespace {

constexpr const char* ROUTES_LOG = "tarven.api.routes";
constexpr const char* APP_LOG = "tarven.api.app";

template <typename T>
bool is(const std::exception& error) {
  // The pointer form of the cast gives null on a mismatch instead of throwing, and it also accepts
  // types derived from T.
  return dynamic_cast<const T*>(&error) != nullptr;
}

}  // namespace

std::optional<int> typed_error_status(const std::exception& error) {
  if (is<NotFoundError>(error)) return 404;
  if (is<InvalidValueError>(error)) return 400;
  if (is<RefusedError>(error)) return 403;
  if (is<OperationFailedError>(error)) return 500;
  return std::nullopt;
}

bool answers_itself(const std::exception& error) {
  return typed_error_status(error).has_value() || is<HttpError>(error) ||
         is<RequestValidationError>(error) || is<StageFailure>(error);
}

ErrorAnswer answer_error(const std::exception& error,
                         const RouteFailures& failures,
                         const std::string& route) {
  const std::string text = error.what();
  if (const auto* invalid = dynamic_cast<const RequestValidationError*>(&error))
    return {validation_response(*invalid), std::nullopt};
  if (const auto* refused = dynamic_cast<const HttpError*>(&error))
    return {error_response(refused->status, text), std::nullopt};

  if (const std::optional<int> status = typed_error_status(error)) {
    ErrorAnswer answer{error_response(*status, text), std::nullopt};
    // With a refusal_log of "Run refused: " and the error text "no such run", the log reads "Run
    // refused: no such run" while the client sees only "no such run".
    if (!failures.refusal_log.empty())
      answer.log =
          LogNote{.level = failures.refusal_is_warning ? LogNote::Level::WARNING
                                                       : LogNote::Level::ERROR,
                  .component = ROUTES_LOG,
                  .message = failures.refusal_log + text};
    return answer;
  }

  const auto* stage = dynamic_cast<const StageFailure*>(&error);
  // A stage's texts replace the route's as a whole; an empty field is not filled in from the
  // route.
  const RouteFailures& texts = stage ? stage->texts : failures;
  // The detail text alone decides the form: without it, texts.log is not used either.
  if (texts.detail.empty())
    return {error_response(500, "Internal error: " + text),
            LogNote{.component = APP_LOG,
                    .message = "Unhandled error in " + route + ": " + text}};
  return {error_response(500, texts.detail + text),
          LogNote{.component = ROUTES_LOG, .message = texts.log + text}};
}

}  // namespace tarven::api
