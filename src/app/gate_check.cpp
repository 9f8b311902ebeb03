#include "app/gate_check.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <map>
#include <system_error>
#include <utility>

#include "adapters/bom.h"
#include "adapters/fmea.h"
#include "adapters/connectivity.h"
#include "adapters/netlist.h"
#include "governance/audit.h"
#include "reporters/json_artifact.h"
#include "rules/checks.h"
#include "scoring/score.h"
#include "signoff/store.h"
#include "state/store.h"
#include "util/errors.h"
#include "util/decode.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/state_lock.h"
#include "util/text.h"
#include "verdict/policy.h"
#include "verdict/trace_policy.h"
#include "verdict/trace_writer.h"
#include "waiver/store.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

const util::Logger& log() {
  static const util::Logger logger = util::get_logger("tarven.api.service");
  return logger;
}

// Said instead of "std::bad_alloc", which tells a user nothing.
constexpr const char* OUT_OF_MEMORY =
    "out of memory: the inputs need more memory than this process could get";

// Runs one fatal stage; any failure leaves as a GateCheckError naming it.
template <typename Fn>
auto run_stage(const char* prefix, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const GateCheckError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw GateCheckError(std::string(prefix) + OUT_OF_MEMORY);
  } catch (const std::exception& e) {
    throw GateCheckError(std::string(prefix) + e.what());
  }
}

fs::path resolve_input(const fs::path& project_root, const std::string& path) {
  const fs::path p(path);
  return p.is_absolute() ? p : project_root / p;
}

// Audit appends never stop a check; only file-system failures are expected.
// The event written, nothing when the write failed.
std::optional<governance::AuditEvent> audit_best_effort(
    governance::AuditLogger& audit, const std::string& action,
    const std::string& actor, const Json& context) {
  try {
    return audit.log(action, actor, context);
  } catch (const fs::filesystem_error&) {
    log().warning("Audit log write failed for " + action);
  } catch (const std::system_error&) {
    log().warning("Audit log write failed for " + action);
  }
  return std::nullopt;
}

struct Inputs {
  std::vector<models::Component> components;
  std::vector<std::string> bom_not_checked;
  std::vector<models::FMEAItem> fmea_items;
  std::vector<std::string> fmea_not_checked;
  std::optional<std::vector<models::Connection>> connections;
  bool netlist_pins_found = false;
  bool netlist_format_read = true;
  std::vector<std::string> netlist_not_read;
  std::vector<models::UnpairedNet> unpaired_nets;
  std::vector<std::pair<std::string, fs::path>> paths;
  // SHA-256 of the bytes the adapters parsed, by input name; "" for a
  // schematic that is configured but not there. The workbook is hashed by
  // the artifact stage, whose digest the filing stage then shares.
  models::TextMap digests;
};

// Nothing at the path is the one failure reported as not found; a path that
// cannot even be looked at passes through as a file-system error, as the
// BOM reader reports both.
void require_bom_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory &&
      ec != std::errc::not_a_directory)
    throw fs::filesystem_error("cannot access file", path, ec);
  if (!fs::exists(status))
    throw FileNotFoundError("File not found: " + path.string());
}

struct BomRead {
  adapters::BomReading reading;
  std::string digest;
};

// Text that is neither a workbook nor marked as UTF-16, yet holds NUL bytes
// or control characters in more than one of ten bytes of its start, is no
// BOM at all; read as CSV it would only show its bytes back as column names.
bool looks_binary(std::string_view bytes) {
  const util::ByteOrderMark mark = util::byte_order_mark(bytes);
  if (bytes.starts_with("PK") || mark == util::ByteOrderMark::UTF16_LE ||
      mark == util::ByteOrderMark::UTF16_BE)
    return false;
  const std::string_view head = bytes.substr(0, 8192);
  std::size_t controls = 0;
  for (const unsigned char c : head) {
    if (c == 0) return true;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
      ++controls;
  }
  return controls * 10 > head.size();
}

// The bytes read once for the digest are also the bytes parsed.
BomRead read_bom(const fs::path& bom, const config::InputsConfig& inputs) {
  require_bom_exists(bom);
  std::string bytes = util::read_file(bom);
  if (looks_binary(bytes))
    throw adapters::BomParseError(
        bom.string() +
        ": The BOM is neither CSV text nor a workbook: it holds binary data");
  std::string digest = util::sha256_hex(bytes);
  return {.reading = adapters::read_bom_bytes(
              std::move(bytes), bom,
              {.split_references = inputs.bom_split_references,
               .sheet = inputs.bom_sheet}),
          .digest = std::move(digest)};
}

// A long list of rows whose quantity disagrees is cut short in the report.
constexpr std::size_t MAX_LISTED_MISMATCHES = 10;

std::vector<std::string> quantity_notes(const adapters::BomReading& read) {
  std::vector<std::string> notes;
  for (const auto& mismatch : read.quantity_mismatches) {
    const std::string line = adapters::describe(mismatch);
    log().warning(line);
    if (notes.size() < MAX_LISTED_MISMATCHES) notes.push_back(line);
  }
  const std::size_t logged = read.quantity_mismatches.size();
  if (read.quantity_mismatch_count > logged)
    log().warning(
        "BOM: " + std::to_string(read.quantity_mismatch_count - logged) +
        " more rows whose quantity disagrees with their designators");
  if (read.quantity_mismatch_count > notes.size())
    notes.push_back(
        "BOM: " + std::to_string(read.quantity_mismatch_count - notes.size()) +
        " more rows whose quantity disagrees with their designators");
  return notes;
}

// A configured schematic that is not there is no error: it is left out of
// the checks and recorded with an empty digest.
struct NetlistRead {
  std::optional<std::vector<models::Connection>> connections;
  std::vector<models::UnpairedNet> unpaired_nets;
  std::optional<std::string> digest;
  bool pins_found = false;
  bool format_read = true;
  std::vector<std::string> not_read;
};

NetlistRead read_netlist(const fs::path& netlist,
                         std::size_t max_net_components) {
  NetlistRead out;
  std::error_code ec;
  if (fs::exists(netlist, ec)) {
    std::string bytes = util::read_file(netlist);
    out.digest = util::sha256_hex(bytes);
    adapters::ConnectivityRead read = adapters::read_connectivity_text(
        util::decode_text_bytes(std::move(bytes)), netlist, max_net_components);
    out.connections = std::move(read.netlist.connections);
    out.unpaired_nets = std::move(read.netlist.unpaired_nets);
    out.pins_found = read.pins_found;
    out.format_read = read.format_read;
    out.not_read = std::move(read.not_read);
  } else if (!ec) {
    out.digest = "";
  }
  return out;
}

// An input's failure with the file it came from, unless it already names
// it, so a reviewer knows which file to open.
[[noreturn]] void fail_naming(const std::exception& e,
                              const std::string& configured,
                              const fs::path& resolved) {
  const std::string message = e.what();
  if (message.find(resolved.string()) != std::string::npos ||
      message.find(configured) != std::string::npos)
    throw;
  throw std::runtime_error(resolved.string() + ": " + message);
}

template <typename Fn>
auto naming_file(const std::string& configured, const fs::path& resolved,
                 Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    fail_naming(e, configured, resolved);
  }
}

// A small workbook and schematic are read in turn on the calling thread: the
// two readings then take about a millisecond, less than starting two threads
// costs, and every thread that ran adds its own allocator heap and makes each
// later return of freed pages interrupt the processors it ran on.
std::launch reading_launch(const fs::path& fmea, const fs::path& netlist) {
  constexpr std::uintmax_t SIDE_BY_SIDE_MIN_BYTES = 64 * 1024;
  std::uintmax_t total = 0;
  for (const fs::path* path : {&fmea, &netlist}) {
    if (path->empty()) continue;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(*path, ec);
    // Let the reading meet and report whatever is wrong with the file.
    if (ec) return std::launch::async | std::launch::deferred;
    total += size;
  }
  return total < SIDE_BY_SIDE_MIN_BYTES
             ? std::launch::deferred
             : std::launch::async | std::launch::deferred;
}

// The three files do not depend on each other, so the workbook and the
// schematic (the long readings) are read on their own threads while this one
// reads the BOM. Failures are still reported in the order of a reading one
// after the other: BOM, then workbook, then schematic. A reading that is not
// needed after an earlier failure is waited for, never left running.
Inputs read_inputs(const fs::path& root, const config::Config& config) {
  Inputs in;
  if (config.inputs.bom.empty())
    throw std::runtime_error(
        "BOM file path not specified (use --bom or .tarven.yml inputs.bom)");
  const fs::path bom = resolve_input(root, config.inputs.bom);
  const fs::path fmea = config.inputs.fmea.empty()
                            ? fs::path()
                            : resolve_input(root, config.inputs.fmea);
  const fs::path netlist = config.inputs.netlist.empty()
                               ? fs::path()
                               : resolve_input(root, config.inputs.netlist);
  // The default policy runs each reading on a new thread and falls back to
  // running it on this one, at get(), when no thread can be started.
  const std::launch launch = reading_launch(fmea, netlist);
  std::future<adapters::FmeaRead> fmea_items;
  if (!fmea.empty())
    fmea_items =
        std::async(launch, [&fmea, options = fmea_read_options(config.inputs)] {
          return adapters::read_fmea(fmea, options);
        });
  std::future<NetlistRead> netlist_read;
  const auto max_net_components =
      static_cast<std::size_t>(config.checks.connectivity.max_net_components);
  if (!netlist.empty())
    netlist_read = std::async(launch, [&netlist, max_net_components] {
      return read_netlist(netlist, max_net_components);
    });

  BomRead bom_read = naming_file(config.inputs.bom, bom,
                                 [&] { return read_bom(bom, config.inputs); });
  in.components = std::move(bom_read.reading.components);
  in.bom_not_checked = quantity_notes(bom_read.reading);
  in.digests["bom"] = std::move(bom_read.digest);
  in.paths.emplace_back("bom", bom);

  if (fmea.empty())
    throw std::runtime_error(
        "FMEA file path not specified (use --fmea or .tarven.yml inputs.fmea)");
  adapters::FmeaRead fmea_read =
      naming_file(config.inputs.fmea, fmea, [&] { return fmea_items.get(); });
  in.fmea_items = std::move(fmea_read.items);
  in.fmea_not_checked = std::move(fmea_read.not_checked);
  for (const std::string& note : in.fmea_not_checked)
    log().warning("FMEA workbook " + fmea.string() + ": " + note);
  in.paths.emplace_back("fmea", fmea);

  if (netlist_read.valid()) {
    NetlistRead read = naming_file(config.inputs.netlist, netlist,
                                   [&] { return netlist_read.get(); });
    if (read.digest) in.digests["netlist"] = std::move(*read.digest);
    if (read.connections) {
      in.connections = std::move(read.connections);
      in.unpaired_nets = std::move(read.unpaired_nets);
      in.netlist_pins_found = read.pins_found;
      in.netlist_format_read = read.format_read;
      in.netlist_not_read = std::move(read.not_read);
      in.paths.emplace_back("netlist", netlist);
    }
  }
  return in;
}

// What the filing stage records: the artifact's digests of the inputs that
// exist, so that each input is hashed once and both records agree.
models::TextMap filed_hashes(const models::RunArtifact& artifact) {
  models::TextMap hashes;
  for (const char* key : {"bom", "fmea", "netlist"}) {
    const models::ArtifactInput* input = artifact.input(key);
    if (input && !input->sha256.empty()) hashes[key] = input->sha256;
  }
  return hashes;
}

CheckVerdict check_verdict(
    const models::GateResult& scored,
    const std::optional<verdict::GateVerdictResult>& composed) {
  if (!composed) return {.verdict = scored.verdict};
  return {.verdict = composed->verdict,
          .requires_human_signoff = composed->requires_human_signoff,
          .signoff_status = composed->signoff_status,
          .approval_state = composed->approval_state};
}

// What the verdict stage hands back to the pipeline.
struct VerdictStage {
  std::vector<util::SkippedRecord> unreadable_waivers;
  std::vector<ChangedEvidence> waived_evidence_changed;
  std::optional<delta::DeltaResult> delta;
  std::optional<verdict::GateVerdictResult> composed;
  std::vector<std::string> trace_summary;
};

struct PreviousRun {
  bool found = false;
  std::optional<std::string> schema_version;
  std::optional<delta::DeltaResult> delta;
};

std::optional<std::string> text_field(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

PreviousRun compute_previous(state::StateStore& store, const std::string& run_id,
                             const models::GateResult& scored) {
  PreviousRun previous;
  try {
    const auto previous_id = store.get_previous_run_id(run_id);
    if (!previous_id) return previous;
    const std::optional<Json> artifact = store.get_run(*previous_id);
    if (!artifact) return previous;
    previous.found = true;
    previous.schema_version = text_field(*artifact, "schema_version");
    previous.delta = delta::compute_delta(
        delta::extract_violations_from_artifact(*artifact), scored.violations,
        {.base_run_id = *previous_id, .current_run_id = run_id});
  } catch (const std::bad_alloc&) {
    throw;  // a check missing a stage must not pass for a complete one
  } catch (const std::exception& e) {
    log().warning(std::string("Delta computation skipped (non-fatal): ") +
                  e.what());
    previous.delta.reset();
  }
  return previous;
}

// The current evidence digest of every waiver that recorded one, taken
// while the connections are still at hand; a waiver store that cannot be
// read leaves nothing to compare, as it leaves no waiver to apply.
std::map<std::string, std::string> waiver_evidence(const fs::path& project_root,
                                                   const Inputs& inputs,
                                                   const util::Clock& clock) {
  try {
    const std::vector<waiver::Waiver> waivers =
        waiver::WaiverStore(project_root / state::TARVEN_DIR / "waivers", clock)
            .list_all();
    const auto recorded = [](const waiver::Waiver& w) {
      return w.evidence_digest && has_entity_evidence(w);
    };
    if (std::none_of(waivers.begin(), waivers.end(), recorded)) return {};
    static const std::vector<models::Connection> no_connections;
    return current_evidence(
        waivers, models::EvidenceIndex(inputs.components, inputs.fmea_items,
                                       inputs.connections ? *inputs.connections
                                                          : no_connections));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    log().warning(std::string("Waiver evidence not compared (non-fatal): ") +
                  e.what());
    return {};
  }
}

// COVERAGE_GAP's findings are the components no FMEA row covers, so when the
// check ran, its count is the number; only a disabled check runs again.
long long uncovered_components(const models::GateResult& scored,
                               const rules::CheckContext& checked) {
  constexpr const char* COVERAGE_GAP = "COVERAGE_GAP";
  if (!checked.config ||
      config::weight_of(checked.config->scoring.weights, COVERAGE_GAP) > 0) {
    for (const models::ScoreBreakdown& entry : scored.score_breakdown)
      if (entry.check_id == COVERAGE_GAP) return entry.count;
    return 0;
  }
  return static_cast<long long>(
      rules::check_coverage_gap(checked.components, checked.fmea_items).size());
}

std::vector<waiver::Waiver> load_active_waivers(
    const state::StateStore& store, const std::string& baseline_id,
    const util::Clock& clock, std::vector<util::SkippedRecord>& unreadable) {
  try {
    waiver::WaiverStore waivers(store.tarven_dir() / "waivers", clock);
    std::vector<waiver::Waiver> active =
        waivers.get_active_waivers({.baseline_id = baseline_id});
    unreadable = waivers.skipped_records();
    return active;
  } catch (const std::bad_alloc&) {
    throw;  // a check missing a stage must not pass for a complete one
  } catch (const std::exception& e) {
    log().warning(std::string("Waiver store loading failed (non-fatal): ") +
                  e.what());
    return {};
  }
}

void resolve_signoff(verdict::GateVerdictResult& composed,
                     const state::StateStore& store, const std::string& run_id,
                     const util::Clock& clock) {
  if (!composed.requires_human_signoff) {
    composed.approval_state = "NOT_APPLICABLE";
    composed.signoff_status = "NOT_REQUIRED";
    return;
  }
  try {
    signoff::SignoffStore signoffs(store.tarven_dir() / "signoffs", clock);
    const auto current = signoffs.get_current_state(run_id);
    if (current) {
      composed.approval_state = signoff::to_string(*current);
      const auto latest = signoffs.get_latest_for_run(run_id);
      composed.signoff_status =
          latest ? signoff::to_string(latest->decision) : "PENDING";
    } else {
      composed.approval_state = "PENDING";
      composed.signoff_status = "PENDING";
    }
    Json input = Json::object();
    input["run_id"] = run_id;
    input["has_signoff_record"] = current.has_value();
    Json output = Json::object();
    output["approval_state"] = composed.approval_state;
    output["signoff_status"] = composed.signoff_status;
    composed.decision_trace.add_step(
        "approval_state_resolution",
        "Resolve approval state from signoff store", input, output, true);
  } catch (const std::bad_alloc&) {
    throw;  // a check missing a stage must not pass for a complete one
  } catch (const std::exception& e) {
    log().warning(std::string("Signoff resolution failed (non-fatal): ") +
                  e.what());
    composed.approval_state = "PENDING";
    composed.signoff_status = "UNKNOWN";
  }
}

VerdictStage run_verdict_stage(
    const models::GateResult& scored, const models::RunArtifact& artifact,
    const std::string& run_id, const std::string& baseline_id,
    state::StateStore& store, const config::Config& config,
    const std::map<std::string, std::string>& evidence,
    const GateCheckOptions& options) {
  VerdictStage out;
  PreviousRun previous;
  if (options.compare_latest)
    previous = compute_previous(store, run_id, scored);

  const auto waivers = load_active_waivers(store, baseline_id, options.clock,
                                           out.unreadable_waivers);

  out.composed = run_stage("Gate composition failed: ", [&] {
    const std::string level =
        options.trace_detail.empty() ? "standard" : options.trace_detail;
    verdict::ComposeOptions compose;
    compose.delta = std::move(previous.delta);
    compose.active_waivers = waivers;
    compose.strict_no_waiver = options.strict_no_waiver;
    compose.baseline_id = baseline_id;
    compose.schema_version = artifact.schema_version;
    if (options.compare_latest && previous.found)
      compose.previous_schema_version = previous.schema_version;
    compose.policy = verdict::GateEvaluationPolicy{
        .strict_version = options.strict_version,
        .strict_no_waiver = options.strict_no_waiver,
        .fail_on_new_errors = options.fail_on_new_errors};
    compose.trace_policy = verdict::TraceStoragePolicy{
        .api_level = verdict::parse_trace_detail_level(level)};
    compose.fail_on = config.gate.fail_on;
    return verdict::compose_gate_verdict(scored, std::move(compose));
  });
  out.delta = out.composed->delta;

  std::vector<waiver::Waiver> applied;
  for (const waiver::Waiver& w : waivers)
    if (std::binary_search(out.composed->matched_waivers.begin(),
                           out.composed->matched_waivers.end(), w.waiver_id))
      applied.push_back(w);
  out.waived_evidence_changed =
      record_waived_evidence(applied, evidence, out.composed->decision_trace);

  resolve_signoff(*out.composed, store, run_id, options.clock);

  out.trace_summary = out.composed->decision_trace.to_list();
  try {
    verdict::write_audit_trace(out.composed->decision_trace, run_id,
                               store.tarven_dir(), options.clock);
  } catch (const std::bad_alloc&) {
    throw;  // a check missing a stage must not pass for a complete one
  } catch (const std::exception& e) {
    log().warning(std::string("Audit trace write failed (non-fatal): ") +
                  e.what());
  }
  return out;
}

// The stage running now, for progress and for an out-of-memory error.
struct StageTeller {
  const GateCheckOptions& options;
  std::string current = "start";
  void operator()(const char* stage) {
    current = stage;
    if (options.on_stage) options.on_stage(stage);
  }
};

}  // namespace

adapters::FmeaReadOptions fmea_read_options(const config::InputsConfig& inputs) {
  adapters::FmeaReadOptions options{.sheet = inputs.fmea_sheet,
                                    .header_row = inputs.fmea_header_row};
  // The loader has refused every name that is not a field.
  for (const auto& [name, header] : inputs.fmea_columns)
    if (auto field = adapters::fmea_field_named(name))
      options.columns.emplace_back(*field, header);
  return options;
}

namespace {

GateCheckOutcome check_project(const fs::path& project_root,
                               const GateCheckOptions& options,
                               StageTeller& tell) {
  std::error_code ec;
  if (!fs::exists(project_root, ec))
    throw GateCheckError("Project root does not exist: " +
                         project_root.string());
  // A folder that is no project gets no state folder and no audit log: the
  // check would fail at its configuration anyway.
  const fs::path config_file = project_root / ".tarven.yml";
  if (!fs::exists(config_file, ec))
    throw GateCheckError("Config load failed: Config file not found: " +
                         config_file.string());

  // Held from the attempt event to the success event, so that another
  // process's check or governance action never lands in between: run ids,
  // baselines, the manifest and the audit chain stay one.
  const util::StateLock lock(project_root / state::TARVEN_DIR, [&] {
    tell("waiting for another process on this project");
  });
  governance::AuditLogger audit(project_root, options.clock);
  Json attempt = Json::object();
  attempt["compare_latest"] = options.compare_latest;
  attempt["strict_no_waiver"] = options.strict_no_waiver;
  attempt["strict_version"] = options.strict_version;
  const std::optional<governance::AuditEvent> attempt_event =
      audit_best_effort(audit, "gate.check.attempt", options.actor, attempt);

  GateCheckOutcome outcome;
  tell("configuration");
  outcome.config = run_stage("Config load failed: ", [&] {
    return config::load_config(project_root / ".tarven.yml",
                               options.config_overrides);
  });
  const config::Config& config = outcome.config;

  tell("inputs");
  Inputs inputs = run_stage("Input parsing failed: ",
                            [&] { return read_inputs(project_root, config); });
  outcome.inputs = inputs.paths;
  outcome.netlist_read = inputs.connections.has_value();
  outcome.netlist_pins_found = inputs.netlist_pins_found;
  outcome.bom_not_checked = std::move(inputs.bom_not_checked);
  outcome.fmea_not_checked = std::move(inputs.fmea_not_checked);
  outcome.netlist_format_read = inputs.netlist_format_read;
  outcome.netlist_not_read = inputs.netlist_not_read;
  outcome.unpaired_nets = inputs.unpaired_nets;

  const std::map<std::string, std::string> evidence =
      waiver_evidence(project_root, inputs, options.clock);

  tell("checks");
  const long long component_count =
      static_cast<long long>(inputs.components.size());
  const long long fmea_row_count =
      static_cast<long long>(inputs.fmea_items.size());
  // The parsed inputs are lent to the checks, not copied: on a big board
  // a copy costs as much time as two of the nine checks.
  rules::CheckContext checked{
      .components = std::move(inputs.components),
      .fmea_items = std::move(inputs.fmea_items),
      .connections = std::move(inputs.connections)
                         .value_or(std::vector<models::Connection>{}),
      .config = config};
  std::vector<models::Violation> violations = run_stage(
      "Rule engine failed: ", [&] { return rules::run_all_checks(checked); });
  // Needed by the checks only; on a big board they are the largest input.
  checked.connections = std::vector<models::Connection>();

  tell("scoring");
  long long covered_count = 0;
  outcome.gate_result = run_stage("Scoring failed: ", [&] {
    models::GateResult scored =
        scoring::calculate_score(std::move(violations), config);
    covered_count = component_count - uncovered_components(scored, checked);
    scored.summary.total_components = component_count;
    scored.summary.covered_components = covered_count;
    scored.summary.total_fmea_rows = fmea_row_count;
    return scored;
  });
  const models::GateResult& scored = outcome.gate_result;
  // Nothing past scoring reads the parsed inputs; freed now, they are not
  // held beside the findings, the artifact and its text at the peak.
  checked = rules::CheckContext();

  tell("artifact");
  models::RunArtifact artifact = run_stage("Artifact build failed: ", [&] {
    return reporters::build_artifact(scored, config,
                                     {.component_count = component_count,
                                      .covered_count = covered_count,
                                      .fmea_row_count = fmea_row_count,
                                      .clock = options.clock,
                                      .input_hashes = inputs.digests,
                                      .unpaired_nets = inputs.unpaired_nets});
  });

  tell("filing");
  state::StateStore store(project_root, options.clock);
  std::string baseline_id;
  const std::string run_id = run_stage("State store failed: ", [&] {
    const models::TextMap hashes = filed_hashes(artifact);
    const std::string project_id =
        config.project.project_id && !config.project.project_id->empty()
            ? *config.project.project_id
            : config.project.name;
    baseline_id =
        store.resolve_baseline({.explicit_id = config.project.baseline_id,
                                .project_id = project_id,
                                .input_hashes = hashes});
    // The lock is held since the attempt event, so that event is the log's
    // head at filing; the run keeps it, so the log cannot later be cut
    // short or chained anew unnoticed.
    if (attempt_event) {
      const governance::AuditHead head = governance::head_of(*attempt_event);
      artifact.audit_head =
          models::ArtifactAuditHead{.seq = head.seq, .hash = head.hash};
    }
    return store.save_run(artifact, {.project_id = project_id,
                                     .baseline_id = baseline_id,
                                     .input_hashes = hashes});
  });

  tell("verdict");
  VerdictStage verdict_stage = run_verdict_stage(
      scored, artifact, run_id, baseline_id, store, config, evidence, options);
  outcome.delta = std::move(verdict_stage.delta);
  outcome.waived_evidence_changed =
      std::move(verdict_stage.waived_evidence_changed);
  try {
    outcome.signed_inputs_changed =
        signed_inputs_changed(project_root, artifact);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    log().warning(std::string("Signed inputs not compared (non-fatal): ") +
                  e.what());
  }
  outcome.composed = std::move(verdict_stage.composed);
  outcome.unreadable_waivers = std::move(verdict_stage.unreadable_waivers);

  const long long violations_count =
      static_cast<long long>(scored.violations.size());
  Json success = Json::object();
  success["run_id"] = run_id;
  success["score"] = scored.score;
  success["verdict"] = models::to_string(scored.verdict);
  success["violations_count"] = violations_count;
  audit_best_effort(audit, "gate.check.success", options.actor, success);

  outcome.run_id = run_id;
  outcome.gate_verdict = check_verdict(scored, outcome.composed);
  outcome.decision_trace = std::move(verdict_stage.trace_summary);
  outcome.artifact = std::move(artifact);
  outcome.project_root = project_root;
  return outcome;
}

}  // namespace

ProjectInputs read_project_inputs(const fs::path& project_root) {
  const config::Config config =
      config::load_config(project_root / ".tarven.yml");
  Inputs inputs = read_inputs(project_root, config);
  return {.components = std::move(inputs.components),
          .fmea_items = std::move(inputs.fmea_items),
          .connections = std::move(inputs.connections)
                             .value_or(std::vector<models::Connection>{})};
}

GateCheckOutcome run_gate_check_full(const fs::path& project_root,
                                     const GateCheckOptions& options) {
  StageTeller tell{options};
  try {
    return check_project(project_root, options, tell);
  } catch (const std::bad_alloc&) {
    // Caught here, after the check's own data is freed, so that the message
    // can still be made; a fatal stage already names itself.
    throw GateCheckError("Gate check failed in stage " + tell.current + ": " +
                         OUT_OF_MEMORY);
  }
}

Json to_json(const CheckVerdict& v) {
  Json block = Json::object();
  block["verdict"] = models::to_string(v.verdict);
  block["requires_human_signoff"] = v.requires_human_signoff;
  block["signoff_status"] = v.signoff_status;
  block["approval_state"] = v.approval_state;
  block["rationale"] = v.rationale;
  return block;
}

Json to_json(const GateCheckOutcome& outcome) {
  const models::GateResult& scored = outcome.gate_result;
  Json result = Json::object();
  result["run_id"] = outcome.run_id;
  result["score"] = scored.score;
  result["verdict"] = models::to_string(scored.verdict);
  result["gate_verdict"] = to_json(outcome.gate_verdict);
  result["delta"] = outcome.delta ? outcome.delta->to_dict() : Json();
  result["violations_count"] = static_cast<long long>(scored.violations.size());
  result["decision_trace"] = outcome.decision_trace;
  result["artifact"] = models::to_json(outcome.artifact);
  result["project_root"] = outcome.project_root.string();
  add_review_json(outcome, result);
  return result;
}

void add_review_json(const GateCheckOutcome& outcome, Json& answer) {
  if (!outcome.waived_evidence_changed.empty()) {
    Json changed = Json::array();
    for (const ChangedEvidence& c : outcome.waived_evidence_changed)
      changed.push_back(c.to_dict());
    answer["waived_evidence_changed"] = std::move(changed);
  }
  if (outcome.signed_inputs_changed)
    answer["signed_inputs_changed"] = outcome.signed_inputs_changed->to_dict();
}

Json run_gate_check(const fs::path& project_root,
                    const GateCheckOptions& options) {
  return to_json(run_gate_check_full(project_root, options));
}

}  // namespace tarven::app
