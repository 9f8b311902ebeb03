/*
 * Checks that request bodies are parsed with the right defaults and refusals, and that response
 * models put their keys in a fixed order. Refusals go through problems_of, which turns the
 * problems of a RequestValidationError into lines that a table can compare. Response models are
 * compared as dumped text, since key order is part of what is tested.
 */
#include "api/models.h"

#include <gtest/gtest.h>

namespace tarven::api {
namespace {

// The 422 problems of a body, as "loc|msg|type" lines.
std::vector<std::string> problems_of(void (*parse)(const std::string&),
                                     const std::string& body) {
  // A body that parses gives an empty list, so a row that should be refused fails on the
  // comparison; other exceptions go through to the test.
  try {
    parse(body);
  } catch (const RequestValidationError& e) {
    std::vector<std::string> out;
    for (const auto& p : e.problems) {
      std::string loc;
      // The parts are joined with dots: body, run_ids and 1 give "body.run_ids.1", where 1 is the
      // zero-based index of the bad element.
      for (const auto& part : p.loc) loc += (loc.empty() ? "" : ".") + part;
      out.push_back(loc + "|" + p.msg + "|" + p.type);
    }
    return out;
  }
  return {};
}

// The wrappers drop the parsed model so that the four parsers share one function type and fit in
// the table.
void parse_check(const std::string& b) { CheckRequest::parse(b); }
void parse_signoff(const std::string& b) { SignoffRequest::parse(b); }
void parse_comment(const std::string& b) { CommentRequest::parse(b); }
void parse_batch(const std::string& b) { DeleteRunsBatchRequest::parse(b); }

TEST(CheckRequest, DefaultsAndValidation) {
  const CheckRequest req = CheckRequest::parse(R"({"project_root":"/p","x":1})");
  EXPECT_EQ("/p", req.project_root);
  EXPECT_FALSE(req.compare_latest || req.strict_no_waiver ||
               req.strict_version || req.fail_on_new_errors);
  EXPECT_EQ("standard", req.trace_detail);
  // An empty project_root passes the parser, which wants a string to be present but accepts one
  // with nothing in it.
  EXPECT_EQ("detailed", CheckRequest::parse(
                            R"({"project_root":"","trace_detail":"detailed"})")
                            .trace_detail);
}

TEST(RequestModels, RefuseWhatDoesNotFit) {
  struct Case {
    void (*parse)(const std::string&);
    const char* body;
    std::vector<std::string> problems;
  };
  // Problems are compared in order, and one body can report two. trace_detail and target_type are
  // matched with case, so Detailed and Run are refused, whereas a sign-off decision is lower-cased
  // first.
  const Case cases[] = {
      {parse_check,
       R"({"project_root":"/p","trace_detail":"Detailed"})",
       {"body.trace_detail|trace_detail must be one of ['detailed', "
        "'standard', 'summary'], got 'Detailed'|value_error"}},
      {parse_check, R"({})", {"body.project_root|Field required|missing"}},
      {parse_check,
       R"({"project_root":5,"compare_latest":"yes"})",
       {"body.project_root|Input should be a valid string|string_type",
        "body.compare_latest|Input should be a valid boolean|bool_type"}},
      {parse_check, "not json", {"body|JSON decode error|json_invalid"}},
      {parse_check,
       "[1]",
       {"body|Input should be a valid dictionary or "
        "object|model_attributes_type"}},
      {parse_signoff,
       R"({"project_root":"/p","run_id":"r","decision":"maybe","reviewer":"a"})",
       {"body.decision|decision must be one of ['approved', 'deferred', "
        "'rejected'], got 'maybe'|value_error"}},
      {parse_comment,
       R"({"project_root":"/p","target_type":"Run","target_id":"r","author":"a","body":"b"})",
       {"body.target_type|target_type must be one of ['general', 'run', "
        "'violation'], got 'Run'|value_error"}},
      {parse_batch,
       R"({"project_root":"/p","run_ids":["a",2]})",
       {"body.run_ids.1|Input should be a valid string|string_type"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.problems, problems_of(c.parse, c.body));
  }
}

TEST(SignoffRequest, LowerCasesTheDecision) {
  const auto req = SignoffRequest::parse(
      R"({"project_root":"/p","run_id":"r","decision":"APPROVED","reviewer":"a"})");
  EXPECT_EQ("approved", req.decision);
  EXPECT_EQ("", req.rationale);
}

TEST(DiffRequest, OptionalIdsAreNull) {
  // run_id is null and baseline is absent; both must end up empty.
  const auto req = DiffRequest::parse(R"({"project_root":"/p","run_id":null})");
  EXPECT_FALSE(req.run_id);
  EXPECT_FALSE(req.baseline);
}

TEST(ResponseModels, FixKeyOrderAndTypes) {
  // The input has its keys shuffled and one extra, so the expected text shows both the reordering
  // and the dropped key.
  const Json signoff = {{"timestamp", "t"}, {"reviewer", "r"},
                        {"state", "s"},     {"decision", "d"},
                        {"run_id", "x"},    {"signoff_id", "S"},
                        {"extra", 1}};
  EXPECT_EQ(
      R"({"signoff_id":"S","run_id":"x","decision":"d","state":"s","reviewer":"r","timestamp":"t"})",
      signoff_response(signoff).dump());
  EXPECT_THROW(signoff_response({{"signoff_id", 1}}), ResponseModelError);
  // The three finding lists are left out and must come back as empty arrays.
  const Json diff = diff_response({{"current_run_id", "b"},
                                   {"base_run_id", ""},
                                   {"new_count", 0},
                                   {"resolved_count", 0},
                                   {"persistent_count", 0}});
  EXPECT_EQ(
      R"({"base_run_id":"","current_run_id":"b","new_count":0,"resolved_count":0,"persistent_count":0,"new_findings":[],"resolved_findings":[],"persistent_findings":[]})",
      diff.dump());
}

}  // namespace
}  // namespace tarven::api
