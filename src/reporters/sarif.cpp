/*
 * Writes one gate result as a SARIF 2.1.0 log, streamed straight into a string. A single-use
 * writer first indexes the delta states and waivers by finding key, then emits the document from
 * top to bottom. The order matters: the rules and artifacts are written before the results and
 * fill the index maps that the results refer to. Findings resolved since the base run are appended
 * after the current ones. The tree-building variant parses that same text, so the two forms cannot
 * drift apart.
 */
#include "reporters/sarif.h"

#include <cstdio>
#include <map>
#include <unordered_map>

#include "models/evidence_digest.h"
#include "rules/checks.h"
#include "util/json_io.h"
#include "util/json_writer.h"

namespace tarven::reporters {
namespace {

namespace fs = std::filesystem;
using models::Violation;

constexpr const char* SARIF_SCHEMA =
    "https://json.schemastore.org/sarif-2.1.0.json";
// Used both as the key under originalUriBaseIds and as the uriBaseId of a location. The two must
// be the same string, or relative URIs cannot be resolved.
constexpr const char* SRCROOT = "%SRCROOT%";
// Names the fingerprint under which a finding key is published. Consumers can match results
// between runs by name and value, so renaming it makes known findings look new to them.
constexpr const char* FINGERPRINT = "tarvenFindingKey/v1";

// Only two levels are produced: any severity other than ERROR is reported as "warning".
std::string level_of(models::Severity severity) {
  return severity == models::Severity::ERROR ? "error" : "warning";
}

// The input a finding of this entity type was read from.
std::string input_key_of(const std::string& entity_type) {
  // These keys must match the ones in the options' input list, since _location() looks the result
  // up there. An unlisted entity type gives "", which normally finds no input and leaves the
  // finding without a physical location.
  if (entity_type == "component") return "bom";
  if (entity_type == "fmea_row") return "fmea";
  if (entity_type == "connection") return "netlist";
  return "";
}

std::string input_description(const std::string& key) {
  if (key == "bom") return "Bill of materials (CSV)";
  if (key == "fmea") return "Design FMEA workbook";
  if (key == "netlist") return "KiCad schematic";
  return key;
}

// The slash is let through although it is a reserved character in URIs, because whole paths are
// encoded in one go and their separators must survive. A colon is not in the set and becomes %3A.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '/';
}

std::string percent_encode(const std::string& text) {
  std::string out;
  // The bytes are read as unsigned so that one above 0x7F prints as two hex digits and is not
  // sign-extended. UTF-8 is encoded byte by byte: "é" becomes "%C3%A9" and a space "%20".
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      // Exactly one percent sign, two digits and the terminating null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Where an input is written: relative to the source root when it lies below
// it, otherwise as an absolute file URI.
struct ArtifactUri {
  std::string uri;
  bool below_root = false;
};

// The comparison is purely textual after making both paths absolute and normal, so the files need
// not exist and symbolic links are not followed. With root /p, /p/in/bom.csv gives "in/bom.csv",
// while /q/bom.csv would give "../q/bom.csv" and is therefore written as an absolute URI.
ArtifactUri artifact_uri(const fs::path& path, const fs::path& source_root) {
  const fs::path absolute = fs::absolute(path).lexically_normal();
  if (!source_root.empty()) {
    const fs::path root = fs::absolute(source_root).lexically_normal();
    const fs::path relative = absolute.lexically_relative(root);
    // An empty result means no relative path exists, for example with different root names.
    // Comparing the first path component rather than a string prefix keeps a file called "..notes"
    // inside the root.
    if (!relative.empty() && *relative.begin() != "..")
      return {_path_uri(relative), true};
  }
  return {_path_uri(absolute), false};
}

// The members of an artifactLocation, the caller's object open.
void write_uri(util::JsonWriter& out, const ArtifactUri& uri) {
  out.key("uri").value(uri.uri);
  // Set only for paths below a non-empty source root, the same condition under which write()
  // defines the base, so no location refers to an undefined one.
  if (uri.below_root) out.key("uriBaseId").value(SRCROOT);
}

std::string root_uri(const fs::path& source_root) {
  std::string uri = _path_uri(fs::absolute(source_root).lexically_normal());
  if (uri.back() != '/') uri += '/';
  return uri;
}

void write_rule(util::JsonWriter& out, const rules::BaseRule& rule,
                const config::Config& config) {
  const long long weight =
      config::weight_of(config.scoring.weights, rule.rule_id());
  out.begin_object();
  out.key("id").value(rule.rule_id());
  out.key("shortDescription").begin_object();
  out.key("text").value(rule.description());
  out.end_object();
  out.key("defaultConfiguration").begin_object();
  // A rule with weight 0 is still listed, marked as disabled, so findings can refer to it by
  // index.
  out.key("enabled").value(weight > 0);
  out.key("level").value(level_of(rule.default_severity()));
  out.end_object();
  out.key("properties").begin_object();
  out.key("weight").value(weight);
  out.key("category").value(rule.category());
  out.key("tags").begin_array();
  out.value(rule.category());
  out.end_array();
  out.end_object();
  out.end_object();
}

// Streams the log into one string: tens of thousands of findings are never
// held as a tree, and each input's location is worked out once, not per
// finding.
class SarifWriter {
 public:
  // Keeps references to its arguments and pointers into the waiver list, so all of them must
  // outlive the writer. A finding key in both delta lists ends up "unchanged", because the
  // persistent ones are assigned last. If several waivers name one finding, emplace keeps the
  // first.
  SarifWriter(const models::GateResult& result, const config::Config& config,
              const SarifOptions& options, std::string& text)
      : result_(result), config_(config), options_(options), out_(text) {
    if (options.delta) {
      for (const auto& d : options.delta->new_findings)
        states_[d.finding_key] = "new";
      for (const auto& d : options.delta->persistent_findings)
        states_[d.finding_key] = "unchanged";
    }
    for (const auto& w : options.waivers) waivers_.emplace(w.finding_key, &w);
  }

  void write() {
    out_.begin_object();
    out_.key("$schema").value(SARIF_SCHEMA);
    out_.key("version").value("2.1.0");
    out_.key("runs").begin_array();
    out_.begin_object();
    out_.key("tool").begin_object();
    _driver();
    out_.end_object();
    out_.key("invocations").begin_array();
    _invocation();
    out_.end_array();
    // The base is defined only when a source root was given; otherwise the artifact URIs are
    // absolute and need none.
    if (!options_.source_root.empty()) {
      out_.key("originalUriBaseIds").begin_object();
      out_.key(SRCROOT).begin_object();
      out_.key("uri").value(root_uri(options_.source_root));
      out_.end_object();
      out_.end_object();
    }
    _artifacts();
    _results();
    _run_properties();
    out_.end_object();
    out_.end_array();
    out_.end_object();
  }

 private:
  void _driver() {
    out_.key("driver").begin_object();
    out_.key("name").value("Tarven");
    out_.key("version").value(TARVEN_VERSION);
    out_.key("semanticVersion").value(TARVEN_VERSION);
    out_.key("rules").begin_array();
    const rules::RuleRegistry registry = rules::create_default_registry();
    for (const rules::BaseRule* rule : registry.list_rules()) {
      // The size is read before the insertion, so the first rule gets index 0, its position in the
      // array being written. The results use it as ruleIndex.
      rule_index_.emplace(rule->rule_id(),
                          static_cast<long long>(rule_index_.size()));
      write_rule(out_, *rule, config_);
    }
    out_.end_array();
    out_.end_object();
  }

  void _invocation() {
    // The caller's composed verdict wins, with the score verdict as the fallback. Both are
    // written, so a reader can tell when they differ.
    const models::GateVerdict verdict =
        options_.gate_verdict.value_or(result_.verdict);
    out_.begin_object();
    // Says that the tool ran, not that the gate passed; a FAIL verdict also reports true here.
    out_.key("executionSuccessful").value(true);
    out_.key("properties").begin_object();
    out_.key("gateVerdict").value(models::to_string(verdict));
    out_.key("scoreVerdict").value(models::to_string(result_.verdict));
    out_.key("score").value(result_.score);
    out_.key("passThreshold").value(result_.pass_threshold);
    out_.key("warnThreshold").value(result_.warn_threshold);
    out_.key("requiresHumanSignoff").value(options_.requires_human_signoff);
    out_.key("signoffStatus").value(options_.signoff_status);
    if (!options_.run_id.empty()) out_.key("runId").value(options_.run_id);
    out_.end_object();
    out_.end_object();
  }

  void _artifacts() {
    out_.key("artifacts").begin_array();
    for (const auto& [key, path] : options_.inputs) {
      const long long index = static_cast<long long>(inputs_.size());
      // A repeated key is found at its last entry, as a lookup by key was.
      inputs_.insert_or_assign(
          key, Input{index, artifact_uri(path, options_.source_root)});
      out_.begin_object();
      out_.key("location").begin_object();
      write_uri(out_, inputs_.at(key).uri);
      out_.end_object();
      out_.key("roles").begin_array();
      out_.value("analysisTarget");
      out_.end_array();
      out_.key("description").begin_object();
      out_.key("text").value(input_description(key));
      out_.end_object();
      out_.end_object();
    }
    out_.end_array();
  }

  void _results() {
    out_.key("results").begin_array();
    for (const Violation& v : result_.violations) {
      const auto state = states_.find(v.finding_key);
      const auto waiver = waivers_.find(v.finding_key);
      // Stays null for a finding without a waiver, which leaves out the suppression and also
      // guards the lookup of the waiver id below.
      const verdict::AppliedWaiverDetail* w =
          waiver == waivers_.end() ? nullptr : waiver->second;
      const bool changed =
          w && options_.evidence_changed_waivers.contains(w->waiver_id);
      _result(v, changed, state == states_.end() ? nullptr : state->second, w);
    }
    if (options_.delta) {
      // A resolved finding is no longer in the result, so it is written from the copy the delta
      // kept of it and skipped when there is none. It carries no suppression.
      for (const auto& d : options_.delta->resolved_findings)
        if (d.previous) _result(*d.previous, false, "absent", nullptr);
    }
    out_.end_array();
  }

  void _result(const Violation& v, bool evidence_changed,
               const char* baseline_state,
               const verdict::AppliedWaiverDetail* waiver) {
    out_.begin_object();
    out_.key("ruleId").value(v.check_id);
    // A check id that is not in the registry keeps its ruleId but gets no index, since a made-up
    // one would point at another rule.
    if (const auto i = rule_index_.find(v.check_id); i != rule_index_.end())
      out_.key("ruleIndex").value(i->second);
    out_.key("level").value(level_of(v.severity));
    out_.key("message").begin_object();
    out_.key("text").value(v.message);
    out_.end_object();
    out_.key("locations").begin_array();
    _location(v);
    out_.end_array();
    out_.key("partialFingerprints").begin_object();
    out_.key(FINGERPRINT).value(v.finding_key);
    out_.end_object();
    out_.key("properties").begin_object();
    out_.key("recommendedAction").value(v.recommended_action);
    out_.key("evidence").value(v.evidence);
    out_.key("entityType").value(v.entity_type);
    out_.key("entityId").value(v.entity_id);
    out_.key("issueCode").value(v.issue_code);
    if (!v.location_hint.empty())
      out_.key("locationHint").value(v.location_hint);
    if (evidence_changed)
      out_.key("waivedEvidenceChanged").value(models::WAIVED_EVIDENCE_CHANGED);
    out_.end_object();
    // Null when the delta does not mention the finding or no delta was given; the property is then
    // left out rather than set to a default.
    if (baseline_state) out_.key("baselineState").value(baseline_state);
    if (waiver) {
      out_.key("suppressions").begin_array();
      _suppression(*waiver, evidence_changed);
      out_.end_array();
    }
    out_.end_object();
  }

  void _location(const Violation& v) {
    out_.begin_object();
    // Without a matching input the finding still gets its logical location, so the entity is named
    // in both cases. The stored URI is the one written for the artifact, and the index points back
    // to that entry.
    const auto input = inputs_.find(input_key_of(v.entity_type));
    if (input != inputs_.end()) {
      out_.key("physicalLocation").begin_object();
      out_.key("artifactLocation").begin_object();
      write_uri(out_, input->second.uri);
      out_.key("index").value(input->second.index);
      out_.end_object();
      out_.end_object();
    }
    out_.key("logicalLocations").begin_array();
    out_.begin_object();
    out_.key("name").value(v.entity_id);
    if (!v.entity_type.empty()) out_.key("kind").value(v.entity_type);
    out_.end_object();
    out_.end_array();
    out_.end_object();
  }

  // A waiver whose evidence changed is still written as accepted; the extra property is what tells
  // the reader to look again. The result's own properties carry the same mark.
  void _suppression(const verdict::AppliedWaiverDetail& w,
                    bool evidence_changed) {
    out_.begin_object();
    out_.key("kind").value("external");
    out_.key("status").value("accepted");
    out_.key("justification").value(w.rationale);
    out_.key("properties").begin_object();
    out_.key("waiverId").value(w.waiver_id);
    out_.key("approvedBy").value(w.approved_by);
    out_.key("scope").value(w.scope);
    if (w.expires_at) out_.key("expiresAt").value(*w.expires_at);
    if (evidence_changed)
      out_.key("waivedEvidenceChanged").value(models::WAIVED_EVIDENCE_CHANGED);
    out_.end_object();
    out_.end_object();
  }

  void _run_properties() {
    out_.key("properties").begin_object();
    out_.key("project").value(config_.project.name);
    if (config_.project.project_id)
      out_.key("projectId").value(*config_.project.project_id);
    if (!options_.run_id.empty()) out_.key("runId").value(options_.run_id);
    if (options_.delta && !options_.delta->base_run_id.empty())
      out_.key("baseRunId").value(options_.delta->base_run_id);
    out_.key("notChecked").begin_array();
    for (const std::string& item : options_.not_checked) out_.value(item);
    out_.end_array();
    out_.end_object();
  }

  struct Input {
    long long index = 0;
    ArtifactUri uri;
  };

  const models::GateResult& result_;
  const config::Config& config_;
  const SarifOptions& options_;
  util::JsonWriter out_;
  std::map<std::string, long long> rule_index_;
  std::map<std::string, Input> inputs_;
  // The values point at string literals, so they need no ownership and can be handed on as the
  // baseline state.
  std::unordered_map<std::string, const char*> states_;
  std::unordered_map<std::string, const verdict::AppliedWaiverDetail*> waivers_;
};

}  // namespace

std::string _path_uri(const fs::path& path) {
  const std::string generic = path.generic_string();
  return path.is_absolute() ? "file://" + percent_encode(generic)
                            : percent_encode(generic);
}

// Holds the full text and then the parsed tree, so for large results format_sarif() is the lighter
// choice.
Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const SarifOptions& options) {
  return util::parse_json(format_sarif(result, config, options));
}

std::string format_sarif(const models::GateResult& result,
                         const config::Config& config,
                         const SarifOptions& options) {
  std::string text;
  // The writer is a temporary that appends to the local string and is gone by the end of the
  // statement, before the final line feed is added.
  SarifWriter(result, config, options, text).write();
  text += '\n';
  return text;
}

}  // namespace tarven::reporters
