#pragma once

// Request models of the HTTP API, validated before a route runs, and the
// builders of the response models, which fix each answer's keys and order.

#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "util/ids.h"
#include "util/json.h"

namespace tarven::app {
struct GateCheckOutcome;
}

namespace tarven::api {

// Each parse reads a JSON request body; anything that does not fit the
// model (not JSON, not an object, a missing required field, a wrong JSON
// type, a failed field check) throws RequestValidationError listing every
// problem. Keys the model does not declare are ignored.

inline constexpr const char* NUL_PATH_MESSAGE =
    "Value error, path must not contain a NUL character";

// Throws RequestValidationError at {where, name} when value holds a NUL
// character; every project_root, from a body or a query, is checked so.
void refuse_nul_path(const std::string& value, const std::string& where,
                     const std::string& name);

struct CheckRequest {
  std::string project_root;
  bool compare_latest = false;
  bool strict_no_waiver = false;
  bool strict_version = false;
  bool fail_on_new_errors = false;
  std::string trace_detail = "standard";
  static CheckRequest parse(const std::string& body);
};

struct DiffRequest {
  std::string project_root;
  std::optional<std::string> run_id;
  std::optional<std::string> baseline;
  static DiffRequest parse(const std::string& body);
};

struct SignoffRequest {
  std::string project_root;
  std::string run_id;
  std::string decision;  // lower case once parsed
  std::string reviewer;
  std::string rationale;
  static SignoffRequest parse(const std::string& body);
};

struct CommentRequest {
  std::string project_root;
  std::string target_type;
  std::string target_id;
  std::string author;
  std::string body;
  std::string run_id;
  static CommentRequest parse(const std::string& body);
};

struct DeleteRunsBatchRequest {
  std::string project_root;
  std::vector<std::string> run_ids;
  static DeleteRunsBatchRequest parse(const std::string& body);
};

struct WatchRequest {
  std::string project_root;
  static WatchRequest parse(const std::string& body);
};

// Each side names one revision: a folder holding a .tarven.yml, or a filed
// run of the project; naming both or neither is refused.
struct ChangeCheckRequest {
  std::string project_root;
  std::optional<std::string> old_folder;
  std::optional<std::string> old_run_id;
  std::optional<std::string> new_folder;
  std::optional<std::string> new_run_id;
  static ChangeCheckRequest parse(const std::string& body);
};

// A response model given a value of the wrong type; routes answer it with
// their general error.
struct ResponseModelError : Error {
  using Error::Error;
};

// Response builders: each takes the values (or the service's map) and
// returns the answer with the model's keys in the model's order.
Json check_response(const app::GateCheckOutcome& outcome);
Json diff_response(const Json& diff);
Json signoff_response(const Json& signoff);
Json audit_event_response(const Json& event);
Json audit_list_response(const Json& events, long long total);
Json audit_verify_response(bool valid, long long total_events,
                           const std::vector<std::string>& errors);
Json list_response(const std::string& key, const Json& items);

// Adds "unreadable": [{"file", "reason"}] after a list answer's own key when
// the listing passed over record files, so the user sees them too.
void add_skipped_records(Json& answer,
                         const std::vector<util::SkippedRecord>& skipped);

// JSON Schemas of every model, for the API description.
Json model_schemas();

}  // namespace tarven::api
