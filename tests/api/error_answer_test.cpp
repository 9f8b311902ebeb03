/*
 * Checks how an exception becomes an HTTP answer and a log line. answer_error takes the error, the
 * route's texts and a label for the request, and returns both results as values, so no server is
 * needed. Status, wording and log level follow from the error's type together with the texts the
 * route supplies. in_stage comes earlier on that path: it wraps a failure in a StageFailure
 * carrying the stage's own texts, which then replace those of the route.
 */
#include "api/error_answer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "app/comment_service.h"
#include "app/gate_check.h"
#include "app/history_service.h"
#include "util/errors.h"
#include "waiver/models.h"

namespace tarven::api {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in LogNote's own
// namespace and not in the unnamed one below. The level is not printed: two notes that differ only
// in level look alike in a failure message.
void PrintTo(const LogNote& note, std::ostream* out) {
  *out << note.component << ": " << note.message;
}

namespace {
using Level = LogNote::Level;

const RouteFailures SIGNOFF = {.detail = "Error creating signoff: ",
                               .log = "Signoff creation error: ",
                               .refusal_log = "Signoff validation error: "};
// Has no refusal_log, unlike SIGNOFF; it is used below for a failure, which needs only these two
// texts.
const RouteFailures HISTORY = {.detail = "Error reading history: ",
                               .log = "History retrieval error: "};

LogNote routes_note(const std::string& message, Level level = Level::ERROR) {
  return {.level = level, .component = "tarven.api.routes", .message = message};
}

// Every kind of error a route may let out, with the answer and the log line
// the users and scripts have always had for it.
TEST(AnswerError, EachKindHasOneStatus) {
  struct Case {
    const char* name;
    // Makes the error on demand and holds it by a pointer to the base class, so its real type
    // survives. Storing it as a std::exception value would slice it, and all rows would look the
    // same to answer_error.
    std::function<std::unique_ptr<std::exception>()> make;
    RouteFailures failures;
    int status;
    std::string body;
    // Empty means that nothing may be logged for this error.
    std::optional<LogNote> log;
  };
  // A refusal is answered with the error's message alone, and the refusal text goes only into the
  // log. A failure puts the route's detail before the message: "Error creating signoff: " and
  // "manifest broken" become one sentence in the body, while the log gets its own prefix.
  const Case cases[] = {
      {"not found, logged as a refusal",
       [] { return std::make_unique<NotFoundError>("Run not found: run-x"); },
       SIGNOFF, 404, R"({"detail":"Run not found: run-x"})",
       routes_note("Signoff validation error: Run not found: run-x")},
      {"invalid value",
       [] { return std::make_unique<InvalidValueError>("Invalid decision: x"); },
       SIGNOFF, 400, R"({"detail":"Invalid decision: x"})",
       routes_note("Signoff validation error: Invalid decision: x")},
      {"a comment refusal is a warning",
       [] {
         // The level comes from refusal_is_warning, not from the error's type; the refusals above
         // leave the flag unset and are logged as errors.
         return std::make_unique<app::CommentServiceError>(
             "Comment body cannot be empty");
       },
       {.detail = "Error creating comment: ",
        .log = "Comment creation error: ",
        .refusal_log = "Comment validation error: ",
        .refusal_is_warning = true},
       400,
       R"({"detail":"Comment body cannot be empty"})",
       routes_note("Comment validation error: Comment body cannot be empty",
                   Level::WARNING)},
      {"a comparison that finds no run",
       [] {
         return std::make_unique<app::HistoryLookupError>(
             "No runs found for project");
       },
       {.detail = "Error computing diff: ",
        .log = "Diff computation error: ",
        .refusal_log = "Diff validation error: "},
       404,
       R"({"detail":"No runs found for project"})",
       routes_note("Diff validation error: No runs found for project")},
      {"not found without a refusal log",
       [] { return std::make_unique<NotFoundError>("Comment not found: C-1"); },
       {.detail = "Error deleting comment: ", .log = "Comment delete error: "},
       404,
       R"({"detail":"Comment not found: C-1"})",
       std::nullopt},
      {"the pipeline's failure is answered unchanged",
       [] {
         // Mixes the two patterns: the status is 500 as for a failure, but the body leaves out
         // "Internal error: " and the log uses the refusal text.
         return std::make_unique<app::GateCheckError>(
             "Config load failed: gone");
       },
       {.detail = "Internal error: ",
        .log = "Unexpected error in gate_check: ",
        .refusal_log = "Gate check error: "},
       500,
       R"({"detail":"Config load failed: gone"})",
       routes_note("Gate check error: Config load failed: gone")},
      // A plain std::invalid_argument from deeper down is no refusal of the
      // caller's value: it is a failure like any other.
      {"a stray invalid argument",
       [] { return std::make_unique<std::invalid_argument>("manifest broken"); },
       SIGNOFF, 500, R"({"detail":"Error creating signoff: manifest broken"})",
       routes_note("Signoff creation error: manifest broken")},
      {"the store's own validation error is a failure",
       [] {
         // Despite its name this counts as a failure: status 500, with the creation texts and not
         // the "Waiver validation error: " the route also supplies.
         return std::make_unique<waiver::WaiverValidationError>(
             "rationale is required");
       },
       {.detail = "Error creating waiver: ",
        .log = "Waiver creation error: ",
        .refusal_log = "Waiver validation error: "},
       500,
       R"({"detail":"Error creating waiver: rationale is required"})",
       routes_note("Waiver creation error: rationale is required")},
      {"a file-system failure",
       [] {
         // The words "filesystem error: " come from the standard library's what(), not from the
         // app, so the expected text depends on that library's wording.
         return std::make_unique<std::filesystem::filesystem_error>(
             "cannot open", std::make_error_code(std::errc::permission_denied));
       },
       HISTORY, 500,
       R"({"detail":"Error reading history: filesystem error: cannot open: Permission denied"})",
       routes_note("History retrieval error: filesystem error: cannot open: "
                   "Permission denied")},
      {"a stage's failure reads as the stage",
       [] {
         // Carries its own texts, and they win: neither the body nor the log shows the route's
         // "Change check failed: " or "Change check error: ".
         return std::make_unique<StageFailure>(
             RouteFailures{.detail = "Error reading revision: ",
                           .log = "Revision lookup error: "},
             "bad zip");
       },
       {.detail = "Change check failed: ", .log = "Change check error: "},
       500,
       R"({"detail":"Error reading revision: bad zip"})",
       routes_note("Revision lookup error: bad zip")},
      {"a route without texts",
       [] { return std::make_unique<std::runtime_error>("boom"); },
       {},
       500,
       R"({"detail":"Internal error: boom"})",
       LogNote{.component = "tarven.api.app",
               .message = "Unhandled error in GET /gate/x: boom"}},
      {"the route's own refusal of the request is not logged",
       [] {
         // Brings its own status and text, and stays unlogged although SIGNOFF has a refusal text.
         return std::make_unique<HttpError>(400, "project_root is required");
       },
       SIGNOFF, 400, R"({"detail":"project_root is required"})", std::nullopt},
      {"a body that does not fit its model",
       [] {
         // Here detail is an array with one object per problem, and loc gives the path to the
         // field: body, then run_id.
         return std::make_unique<RequestValidationError>(
             std::vector<ValidationProblem>{{.loc = {"body", "run_id"},
                                             .msg = "Field required",
                                             .type = "missing"}});
       },
       SIGNOFF, 422,
       R"({"detail":[{"loc":["body","run_id"],"msg":"Field required","type":"missing"}]})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<std::exception> error = c.make();
    // The request label shows up only in the row without route texts, where the log line has
    // nothing else to say which request failed.
    const ErrorAnswer answer = answer_error(*error, c.failures, "GET /gate/x");
    EXPECT_EQ(c.status, answer.response.status);
    EXPECT_EQ(c.body, answer.response.body);
    EXPECT_EQ("application/json", answer.response.content_type);
    // Compares the whole optional, so a note that should not exist fails just as a wrong or
    // missing one does.
    EXPECT_EQ(c.log, answer.log);
  }
}

TEST(InStage, WrapsOnlyWhatDoesNotAnswerItself) {
  const RouteFailures stage = {.detail = "Error reading revision: ",
                               .log = "Revision lookup error: "};
  try {
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // as void.
    in_stage(stage, []() -> int { throw std::runtime_error("bad zip"); });
    ADD_FAILURE() << "nothing thrown";
  } catch (const StageFailure& e) {
    EXPECT_EQ("bad zip", std::string(e.what()));
    // The message and the stage's texts stay apart in the wrapper. Were the prefix already part of
    // what(), answer_error would put it into the body twice.
    EXPECT_EQ("Error reading revision: ", e.texts.detail);
  }
  // A missing revision keeps its own kind, so it still answers 404.
  EXPECT_THROW(
      in_stage(stage, []() -> int { throw NotFoundError("Run not found: x"); }),
      NotFoundError);
  // An HttpError already holds its status; wrapped, this 400 would turn into a 500.
  EXPECT_THROW(in_stage(stage, []() -> int { throw HttpError(400, "x"); }),
               HttpError);
  // When nothing is thrown, the callable's result comes back unchanged.
  EXPECT_EQ(7, in_stage(stage, [] { return 7; }));
}

}  // namespace
}  // namespace tarven::api
