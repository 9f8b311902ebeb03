#pragma once

// The review packet: one self-contained HTML page that an auditor can read
// without the product: what the gate decided on which inputs, the findings,
// waivers, sign-offs, comments and decision trace, and the audit log's head
// at export with the command that checks it. Styles are inline, there is no
// script and nothing is fetched; a print stylesheet makes it a clean PDF.
// Rendering is a pure function of the record below, and the record holds no
// time of export, so two exports of one run and audit state are equal.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tarven::reporters {

struct PacketInput {
  std::string name;  // "bom", "fmea", "netlist", "config"
  std::string path;
  std::string sha256;
  bool operator==(const PacketInput&) const = default;
};

struct PacketFinding {
  std::string check_id;
  std::string severity;
  std::string entity_id;
  std::string message;
  std::string finding_key;
  // "new" or "persistent" against the run before; "" without one.
  std::string delta_state;
  bool blocking = false;
  // The waiver the gate applied to it; "" when none did.
  std::string waiver_id;
  // The waiver's evidence is no longer what it was approved on.
  bool evidence_changed = false;
  bool operator==(const PacketFinding&) const = default;
};

struct PacketWaiver {
  std::string waiver_id;
  std::string check_id;
  std::string entity;  // "" for every entity of the check
  std::string approved_by;
  std::string rationale;
  std::string scope;
  std::string baseline_id;
  std::string created_at;
  std::string expires_at;  // "" for no expiry
  std::string status;
  bool evidence_changed = false;
  bool operator==(const PacketWaiver&) const = default;
};

struct PacketSignoff {
  std::string signoff_id;
  std::string decision;
  std::string state;
  std::string reviewer;
  std::string rationale;
  std::string timestamp;
  std::vector<std::string> waiver_refs;
  // Whether the record's pinned inputs are the run's: "yes", "no", or ""
  // for a record from before sign-offs were pinned.
  std::string inputs_match;
  bool operator==(const PacketSignoff&) const = default;
};

struct PacketComment {
  std::string comment_id;
  std::string target;  // "run", or "finding <key>", ...
  std::string author;
  std::string created_at;
  std::string body;
  bool operator==(const PacketComment&) const = default;
};

struct PacketAudit {
  long long event_count = 0;
  long long head_seq = 0;  // 0 for an empty log
  std::string head_hash;
  bool chain_valid = true;
  std::vector<std::string> errors;
  std::string verify_command;  // "tarven audit verify <folder>"
  bool operator==(const PacketAudit&) const = default;
};

struct ReviewPacket {
  std::string tool_version;
  std::string project_name;
  std::string project_id;
  std::string baseline_id;
  std::string run_id;
  std::string run_timestamp;
  // The composed verdict; "" when the run has no decision trace.
  std::string decided_verdict;
  std::string score_verdict;
  std::string verdict_reason;
  long long score = 0;
  long long pass_threshold = 0;
  long long warn_threshold = 0;
  Json sub_scores = Json::array();  // the artifact's list
  std::vector<PacketInput> inputs;
  std::string previous_run_id;  // the run the delta states compare with
  std::vector<PacketFinding> findings;
  std::vector<PacketWaiver> waivers;
  std::vector<PacketSignoff> signoffs;
  // The sentence for a run whose baseline was signed off on other inputs,
  // with that sign-off and the inputs that changed; "" when none.
  std::string signed_inputs_notice;
  std::vector<PacketComment> comments;
  Json trace = Json::array();  // the decision trace's full steps
  PacketAudit audit;
};

// The whole HTML document, UTF-8; every text from the record is escaped.
std::string render_review_packet(const ReviewPacket& packet);

// Text with &, <, >, " and ' replaced by their character references.
std::string escape_html(const std::string& text);

}  // namespace tarven::reporters
