/*
 * Turns JSON request bodies into typed structs, shapes JSON answers, and describes both as
 * schemas. Each parse method builds a BodyReader on the body, reads its fields through it and ends
 * with finish, which throws a single RequestValidationError carrying the problems gathered on the
 * way. The response functions copy named fields into a fresh object; several of them take loose
 * JSON and throw ResponseModelError when a field has the wrong type. model_schemas states field
 * names, defaults and allowed values a second time by hand, so a change to a parser or a response
 * has to be repeated there.
 */
#include "api/models.h"

#include <algorithm>

#include "app/gate_check.h"
#include "util/text.h"

namespace tarven::api {
namespace {

// Returns the problem instead of throwing it, so BodyReader can add it to its list while
// refuse_nul_path throws it at once. A std::string carries its length, so find sees a NUL in the
// middle of the value.
std::optional<ValidationProblem> nul_path_problem(const std::string& value,
                                                  std::vector<std::string> loc) {
  if (value.find('\0') == std::string::npos) return std::nullopt;
  return ValidationProblem{.loc = std::move(loc),
                           .msg = NUL_PATH_MESSAGE,
                           .type = "value_error"};
}

// Reads the fields of one request body and collects every problem, so that
// the 422 answer lists them all at once.
class BodyReader {
 public:
  // The last argument makes parse return a discarded value on bad JSON instead of throwing. On
  // either failure doc_ stays null, and find then returns nullptr without adding a "Field
  // required" for fields that could not be looked up.
  explicit BodyReader(const std::string& body) {
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
      fail_at({"body"}, "JSON decode error", "json_invalid");
      return;
    }
    if (!parsed.is_object()) {
      fail_at({"body"}, "Input should be a valid dictionary or object",
              "model_attributes_type");
      return;
    }
    doc_ = std::move(parsed);
  }

  // Nothing is returned for an absent field, for a null when nullable is set, and for a wrong
  // type. Of these, a wrong type is recorded as a problem, and so is absence when required is set.
  // A null without nullable counts as a wrong type.
  std::optional<std::string> text(const std::string& name, bool required,
                                  bool nullable = false) {
    const Json* value = find(name, required);
    if (value == nullptr) return std::nullopt;
    if (value->is_null() && nullable) return std::nullopt;
    if (!value->is_string()) {
      fail_at({"body", name}, "Input should be a valid string", "string_type");
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  // A folder path: a NUL character would cut it short at the file system,
  // so the request would act on another folder than the one it names.
  std::string path_text(const std::string& name) {
    auto value = text(name, true);
    // The missing or mistyped field is already recorded by text, so this empty value is a
    // placeholder that finish keeps from reaching a caller.
    if (!value) return "";
    if (auto problem = nul_path_problem(*value, {"body", name}))
      problems_.push_back(std::move(*problem));
    // Returned even when a NUL was found: reading goes on to collect further problems, and finish
    // throws before the value is used.
    return *value;
  }

  // An optional folder path: nothing when absent or null.
  std::optional<std::string> optional_path_text(const std::string& name) {
    auto value = text(name, false, true);
    if (value)
      if (auto problem = nul_path_problem(*value, {"body", name}))
        problems_.push_back(std::move(*problem));
    return value;
  }

  // There is no conversion: 1, "true" and null are each a bool_type problem. The default returned
  // beside a problem only lets reading continue.
  bool boolean(const std::string& name, bool default_value) {
    const Json* value = find(name, false);
    if (value == nullptr) return default_value;
    if (!value->is_boolean()) {
      fail_at({"body", name}, "Input should be a valid boolean", "bool_type");
      return default_value;
    }
    return value->get<bool>();
  }

  // An empty array is accepted. Each element that is not a string is reported under its own index,
  // so ["a", 5] gives the location body, name, "1".
  std::vector<std::string> text_list(const std::string& name) {
    std::vector<std::string> out;
    const Json* value = find(name, true);
    if (value == nullptr) return out;
    if (!value->is_array()) {
      fail_at({"body", name}, "Input should be a valid list", "list_type");
      return out;
    }
    for (std::size_t i = 0; i < value->size(); ++i) {
      const Json& item = (*value)[i];
      if (!item.is_string()) {
        fail_at({"body", name, std::to_string(i)},
                "Input should be a valid string", "string_type");
        continue;
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // For rules beyond presence and type, which the parse methods check themselves.
  void fail(const std::string& name, const std::string& message) {
    fail_at({"body", name}, message, "value_error");
  }

  bool ok() const { return problems_.empty(); }

  // Has to come last in a parse method, after all reads, because problems recorded later would be
  // lost. It moves the list into the exception, so the reader is spent once this throws.
  void finish() {
    if (!problems_.empty()) throw RequestValidationError(std::move(problems_));
  }

 private:
  // The pointer leads into doc_, which does not change after the constructor, so it holds as long
  // as the reader. A field that is present but null is returned as a null value, not as nullptr.
  const Json* find(const std::string& name, bool required) {
    if (!doc_.is_object()) return nullptr;
    auto it = doc_.find(name);
    if (it == doc_.end()) {
      if (required) fail_at({"body", name}, "Field required", "missing");
      return nullptr;
    }
    return &*it;
  }

  void fail_at(std::vector<std::string> loc, const std::string& msg,
               const std::string& type) {
    problems_.push_back({std::move(loc), msg, type});
  }

  Json doc_;
  std::vector<ValidationProblem> problems_;
};

// "['a', 'b']" with the values in ascending order.
std::string allowed_list(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + values[i] + "'";
  }
  return out + "]";
}

// For example "trace_detail must be one of ['detailed', 'standard', 'summary'], got 'full'".
std::string one_of_message(const std::string& field,
                           const std::vector<std::string>& allowed,
                           const std::string& value) {
  return field + " must be one of " + allowed_list(allowed) + ", got '" +
         value + "'";
}

bool contains(const std::vector<std::string>& values, const std::string& v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// The caller works out ok from the value; what names the field in the message. It throws on the
// first mismatch, whereas request problems are collected.
void require_type(const Json& value, bool ok, const std::string& what) {
  (void)value;
  if (!ok)
    throw ResponseModelError("response field " + what + " has the wrong type");
}

// The fallback covers an absent key or a map that is no object. A key present with null is
// returned as null, so it fails the type check that follows instead of taking the fallback.
Json field_or(const Json& map, const std::string& key, Json fallback) {
  if (map.is_object()) {
    auto it = map.find(key);
    if (it != map.end()) return *it;
  }
  return fallback;
}

}  // namespace

// Throws at once with this one problem; where and name form its location, as "body" and the field
// name do in BodyReader.
void refuse_nul_path(const std::string& value, const std::string& where,
                     const std::string& name) {
  if (auto problem = nul_path_problem(value, {where, name}))
    throw RequestValidationError({std::move(*problem)});
}

CheckRequest CheckRequest::parse(const std::string& body) {
  BodyReader r(body);
  CheckRequest req;
  req.project_root = r.path_text("project_root");
  req.compare_latest = r.boolean("compare_latest", false);
  req.strict_no_waiver = r.boolean("strict_no_waiver", false);
  req.strict_version = r.boolean("strict_version", false);
  req.fail_on_new_errors = r.boolean("fail_on_new_errors", false);
  // An absent field leaves the struct's own initial value in place. Null is refused, since
  // nullable is not set, and the match is case-sensitive.
  if (auto detail = r.text("trace_detail", false)) {
    static const std::vector<std::string> allowed = {"summary", "standard",
                                                     "detailed"};
    if (contains(allowed, *detail))
      req.trace_detail = *detail;
    else
      r.fail("trace_detail", one_of_message("trace_detail", allowed, *detail));
  }
  r.finish();
  return req;
}

DiffRequest DiffRequest::parse(const std::string& body) {
  BodyReader r(body);
  DiffRequest req;
  req.project_root = r.path_text("project_root");
  // Null and absent both come out as no value for these two fields.
  req.run_id = r.text("run_id", false, true);
  req.baseline = r.text("baseline", false, true);
  r.finish();
  return req;
}

WatchRequest WatchRequest::parse(const std::string& body) {
  BodyReader r(body);
  WatchRequest req;
  req.project_root = r.path_text("project_root");
  r.finish();
  return req;
}

ChangeCheckRequest ChangeCheckRequest::parse(const std::string& body) {
  BodyReader r(body);
  ChangeCheckRequest req;
  req.project_root = r.path_text("project_root");
  // Each side is given by a folder or by a run id, exactly one of them. With name "old" the fields
  // are old_folder and old_run_id. Both rules report under the folder field, and both sides are
  // checked before finish, so one answer can list problems of each.
  const auto side = [&r](const std::string& name,
                         std::optional<std::string>& folder,
                         std::optional<std::string>& run_id) {
    folder = r.optional_path_text(name + "_folder");
    run_id = r.text(name + "_run_id", false, true);
    if (folder && run_id)
      r.fail(name + "_folder",
             "name " + name + "_folder or " + name + "_run_id, not both");
    else if (!folder && !run_id)
      r.fail(name + "_folder",
             name + "_folder or " + name + "_run_id is required");
  };
  side("old", req.old_folder, req.old_run_id);
  side("new", req.new_folder, req.new_run_id);
  r.finish();
  return req;
}

SignoffRequest SignoffRequest::parse(const std::string& body) {
  BodyReader r(body);
  SignoffRequest req;
  req.project_root = r.path_text("project_root");
  // The value_or in this method serves two cases. For a required field it fills in after a problem
  // is recorded, so finish throws and the placeholder is never returned; for rationale it is the
  // real value of an absent field.
  req.run_id = r.text("run_id", true).value_or("");
  if (auto decision = r.text("decision", true)) {
    static const std::vector<std::string> allowed = {"approved", "deferred",
                                                     "rejected"};
    // Any letter case is accepted and the lower-case form stored, so "Approved" becomes
    // "approved". The error message quotes the text as the client wrote it.
    const std::string lowered = util::to_lower(*decision);
    if (contains(allowed, lowered))
      req.decision = lowered;
    else
      r.fail("decision", one_of_message("decision", allowed, *decision));
  }
  req.reviewer = r.text("reviewer", true).value_or("");
  req.rationale = r.text("rationale", false).value_or("");
  r.finish();
  return req;
}

CommentRequest CommentRequest::parse(const std::string& body) {
  BodyReader r(body);
  CommentRequest req;
  req.project_root = r.path_text("project_root");
  if (auto type = r.text("target_type", true)) {
    static const std::vector<std::string> allowed = {"violation", "run",
                                                     "general"};
    // Unlike a sign-off decision, the type must match exactly; "Run" is refused.
    if (contains(allowed, *type))
      req.target_type = *type;
    else
      r.fail("target_type", one_of_message("target_type", allowed, *type));
  }
  req.target_id = r.text("target_id", true).value_or("");
  req.author = r.text("author", true).value_or("");
  req.body = r.text("body", true).value_or("");
  // Optional, but not nullable: an absent run_id reads as empty text, while null is a problem.
  req.run_id = r.text("run_id", false).value_or("");
  r.finish();
  return req;
}

DeleteRunsBatchRequest DeleteRunsBatchRequest::parse(const std::string& body) {
  BodyReader r(body);
  DeleteRunsBatchRequest req;
  req.project_root = r.path_text("project_root");
  // The ids are passed on as given, in order and with duplicates.
  req.run_ids = r.text_list("run_ids");
  r.finish();
  return req;
}

Json check_response(const app::GateCheckOutcome& outcome) {
  Json out = Json::object();
  out["run_id"] = outcome.run_id;
  out["score"] = outcome.gate_result.score;
  out["verdict"] = models::to_string(outcome.gate_result.verdict);
  out["gate_verdict"] = app::to_json(outcome.gate_verdict);
  // The key is present in every answer, with null when the outcome has no delta.
  out["delta"] = outcome.delta ? outcome.delta->to_dict() : Json();
  // Cast to a signed type, so the count is stored as a signed JSON integer rather than an unsigned
  // one.
  out["violations_count"] =
      static_cast<long long>(outcome.gate_result.violations.size());
  out["decision_trace"] = outcome.decision_trace;
  return out;
}

// Copies just the keys listed here; anything else in diff is dropped from the answer.
Json diff_response(const Json& diff) {
  Json out = Json::object();
  for (const char* key : {"base_run_id", "current_run_id"}) {
    // With a null fallback a missing field fails the type check, which makes the ids and the
    // counts below mandatory.
    Json v = field_or(diff, key, Json());
    require_type(v, v.is_string(), key);
    out[key] = v;
  }
  for (const char* key : {"new_count", "resolved_count", "persistent_count"}) {
    Json v = field_or(diff, key, Json());
    require_type(v, v.is_number_integer(), key);
    out[key] = v;
  }
  for (const char* key :
       {"new_findings", "resolved_findings", "persistent_findings"}) {
    // Here the fallback passes the check, so a missing list of findings is answered as an empty
    // one.
    Json v = field_or(diff, key, Json::array());
    require_type(v, v.is_array(), key);
    out[key] = v;
  }
  return out;
}

// All six fields must be strings; the first that is missing, null or of another type throws.
Json signoff_response(const Json& signoff) {
  Json out = Json::object();
  for (const char* key :
       {"signoff_id", "run_id", "decision", "state", "reviewer", "timestamp"}) {
    Json v = field_or(signoff, key, Json());
    require_type(v, v.is_string(), key);
    out[key] = v;
  }
  return out;
}

Json audit_event_response(const Json& event) {
  Json out = Json::object();
  Json seq = field_or(event, "seq", Json());
  require_type(seq, seq.is_number_integer(), "seq");
  out["seq"] = seq;
  for (const char* key : {"timestamp", "action", "actor"}) {
    Json v = field_or(event, key, Json());
    require_type(v, v.is_string(), key);
    out[key] = v;
  }
  // context and prev_hash may be missing from the event and are then filled in, while the fields
  // above may not. This agrees with the required list of AuditEventResponse in model_schemas.
  Json context = field_or(event, "context", Json::object());
  require_type(context, context.is_object(), "context");
  out["context"] = context;
  Json prev = field_or(event, "prev_hash", "");
  require_type(prev, prev.is_string(), "prev_hash");
  out["prev_hash"] = prev;
  return out;
}

// total comes from the caller and is not counted from events.
Json audit_list_response(const Json& events, long long total) {
  Json out = Json::object();
  out["events"] = events;
  out["total"] = total;
  return out;
}

Json audit_verify_response(bool valid, long long total_events,
                           const std::vector<std::string>& errors) {
  Json out = Json::object();
  out["valid"] = valid;
  out["total_events"] = total_events;
  out["errors"] = errors;
  return out;
}

void add_skipped_records(Json& answer,
                         const std::vector<util::SkippedRecord>& skipped) {
  // The key is added only when something was skipped, so its absence means that no record was left
  // out.
  if (skipped.empty()) return;
  Json list = Json::array();
  for (const util::SkippedRecord& record : skipped)
    list.push_back(Json{{"file", record.file}, {"reason", record.reason}});
  answer["unreadable"] = std::move(list);
}

// Wraps an array under one key: key "runs" gives {"runs": [...]}. Anything but an array throws.
Json list_response(const std::string& key, const Json& items) {
  require_type(items, items.is_array(), key);
  Json out = Json::object();
  out[key] = items;
  return out;
}

namespace {

// A braced list of pairs that each start with a string becomes a JSON object, so this is {"type":
// "string"} for "string". The nested braces in model_schemas rely on the same rule.
Json prop(const std::string& type) { return Json{{"type", type}}; }

// A value of the given type or null. Whether the key itself may be left out is decided by the
// required list of the enclosing schema.
Json nullable(const std::string& type) {
  return Json{{"anyOf", Json::array({prop(type), prop("null")})}};
}

Json object_schema(const std::string& title, Json properties,
                   std::vector<std::string> required) {
  Json s = Json::object();
  s["title"] = title;
  s["type"] = "object";
  s["properties"] = std::move(properties);
  s["required"] = required;
  return s;
}

// Resolves only when the result of model_schemas is placed under components/schemas of the
// document, and name must be one of its keys.
Json ref(const std::string& name) {
  return Json{{"$ref", "#/components/schemas/" + name}};
}

Json enum_of(std::vector<std::string> values, const std::string& def) {
  Json s = prop("string");
  s["enum"] = values;
  // An empty def leaves the default out, as for decision and target_type, which the client has to
  // supply.
  if (!def.empty()) s["default"] = def;
  return s;
}

}  // namespace

Json model_schemas() {
  Json s = Json::object();
  // Shared by the fields that hold arrays of objects; the objects' own fields are not described.
  const Json list_of_maps = Json{{"type", "array"}, {"items", prop("object")}};
  s["CheckRequest"] = object_schema(
      "CheckRequest",
      {{"project_root", prop("string")},
       {"compare_latest", {{"type", "boolean"}, {"default", false}}},
       {"strict_no_waiver", {{"type", "boolean"}, {"default", false}}},
       {"strict_version", {{"type", "boolean"}, {"default", false}}},
       {"fail_on_new_errors", {{"type", "boolean"}, {"default", false}}},
       {"trace_detail",
        enum_of({"summary", "standard", "detailed"}, "standard")}},
      {"project_root"});
  // run_id and baseline are nullable and not required, as the parser treats null and absence
  // alike.
  s["DiffRequest"] = object_schema("DiffRequest",
                                   {{"project_root", prop("string")},
                                    {"run_id", nullable("string")},
                                    {"baseline", nullable("string")}},
                                   {"project_root"});
  s["WatchRequest"] = object_schema(
      "WatchRequest", {{"project_root", prop("string")}}, {"project_root"});
  // The rule that each side needs exactly one of its two fields is not expressed here;
  // ChangeCheckRequest::parse enforces it.
  s["ChangeCheckRequest"] = object_schema("ChangeCheckRequest",
                                          {{"project_root", prop("string")},
                                           {"old_folder", nullable("string")},
                                           {"old_run_id", nullable("string")},
                                           {"new_folder", nullable("string")},
                                           {"new_run_id", nullable("string")}},
                                          {"project_root"});
  // The enum lists the lower-case forms, which are the ones stored, though the parser takes other
  // letter cases as well.
  s["SignoffRequest"] = object_schema(
      "SignoffRequest",
      {{"project_root", prop("string")},
       {"run_id", prop("string")},
       {"decision", enum_of({"approved", "deferred", "rejected"}, "")},
       {"reviewer", prop("string")},
       {"rationale", {{"type", "string"}, {"default", ""}}}},
      {"project_root", "run_id", "decision", "reviewer"});
  s["CommentRequest"] = object_schema(
      "CommentRequest",
      {{"project_root", prop("string")},
       {"target_type", enum_of({"violation", "run", "general"}, "")},
       {"target_id", prop("string")},
       {"author", prop("string")},
       {"body", prop("string")},
       {"run_id", {{"type", "string"}, {"default", ""}}}},
      {"project_root", "target_type", "target_id", "author", "body"});
  s["DeleteRunsBatchRequest"] = object_schema(
      "DeleteRunsBatchRequest",
      {{"project_root", prop("string")},
       {"run_ids", {{"type", "array"}, {"items", prop("string")}}}},
      {"project_root", "run_ids"});
  // delta is left out of the required list, although check_response writes the key each time.
  s["CheckResponse"] = object_schema(
      "CheckResponse",
      {{"run_id", prop("string")},
       {"score", prop("integer")},
       {"verdict", prop("string")},
       {"gate_verdict", prop("object")},
       {"delta", nullable("object")},
       {"violations_count", prop("integer")},
       {"decision_trace", {{"type", "array"}, {"items", prop("string")}}}},
      {"run_id", "score", "verdict", "gate_verdict", "violations_count",
       "decision_trace"});
  // The findings lists are not required, matching the empty-array fallback in diff_response.
  s["DiffResponse"] =
      object_schema("DiffResponse",
                    {{"base_run_id", prop("string")},
                     {"current_run_id", prop("string")},
                     {"new_count", prop("integer")},
                     {"resolved_count", prop("integer")},
                     {"persistent_count", prop("integer")},
                     {"new_findings", list_of_maps},
                     {"resolved_findings", list_of_maps},
                     {"persistent_findings", list_of_maps}},
                    {"base_run_id", "current_run_id", "new_count",
                     "resolved_count", "persistent_count"});
  // config_error is both nullable and required: the key has to be there, but may hold null.
  s["WatchStatusResponse"] = object_schema(
      "WatchStatusResponse",
      {{"project_root", prop("string")},
       {"watching", prop("boolean")},
       {"files", {{"type", "array"}, {"items", prop("string")}}},
       {"config_error", nullable("string")},
       {"last_seq", prop("integer")},
       {"runs", list_of_maps}},
      {"project_root", "watching", "files", "config_error", "last_seq", "runs"});
  s["ChangeCheckResponse"] = object_schema("ChangeCheckResponse",
                                           {{"report", prop("object")},
                                            {"old", prop("object")},
                                            {"new", prop("object")},
                                            {"markdown", prop("string")}},
                                           {"report", "old", "new", "markdown"});
  // Names the same six fields that signoff_response copies and checks; the two lists have to stay
  // in step.
  s["SignoffResponse"] = object_schema(
      "SignoffResponse",
      {{"signoff_id", prop("string")},
       {"run_id", prop("string")},
       {"decision", prop("string")},
       {"state", prop("string")},
       {"reviewer", prop("string")},
       {"timestamp", prop("string")}},
      {"signoff_id", "run_id", "decision", "state", "reviewer", "timestamp"});
  // This and the next two schemas describe the one-key shape that list_response builds.
  s["HistoryResponse"] =
      object_schema("HistoryResponse", {{"runs", list_of_maps}}, {"runs"});
  s["WaiverListResponse"] = object_schema(
      "WaiverListResponse", {{"waivers", list_of_maps}}, {"waivers"});
  s["CommentListResponse"] = object_schema(
      "CommentListResponse", {{"comments", list_of_maps}}, {"comments"});
  s["AuditEventResponse"] =
      object_schema("AuditEventResponse",
                    {{"seq", prop("integer")},
                     {"timestamp", prop("string")},
                     {"action", prop("string")},
                     {"actor", prop("string")},
                     {"context", prop("object")},
                     {"prev_hash", {{"type", "string"}, {"default", ""}}}},
                    {"seq", "timestamp", "action", "actor"});
  // Both fields may be absent, so the required list is an empty array.
  s["AuditListResponse"] = object_schema(
      "AuditListResponse",
      {{"events", {{"type", "array"}, {"items", ref("AuditEventResponse")}}},
       {"total", {{"type", "integer"}, {"default", 0}}}},
      {});
  s["AuditVerifyResponse"] =
      object_schema("AuditVerifyResponse",
                    {{"valid", prop("boolean")},
                     {"total_events", {{"type", "integer"}, {"default", 0}}},
                     {"errors", {{"type", "array"}, {"items", prop("string")}}}},
                    {"valid"});
  s["RuleInfoResponse"] = object_schema(
      "RuleInfoResponse",
      {{"rule_id", prop("string")},
       {"category", prop("string")},
       {"severity", prop("string")},
       {"weight", prop("integer")},
       {"enabled", prop("boolean")},
       {"description", prop("string")}},
      {"rule_id", "category", "severity", "weight", "enabled", "description"});
  // fail_on is described but not required, unlike the other three fields.
  s["RulesListResponse"] = object_schema(
      "RulesListResponse",
      {{"rules", {{"type", "array"}, {"items", ref("RuleInfoResponse")}}},
       {"total", prop("integer")},
       {"enabled_count", prop("integer")},
       {"fail_on", {{"type", "array"}, {"items", prop("string")}}}},
      {"rules", "total", "enabled_count"});
  s["ErrorResponse"] = object_schema(
      "ErrorResponse", {{"error", prop("string")}, {"detail", prop("string")}},
      {"error", "detail"});
  return s;
}

}  // namespace tarven::api
