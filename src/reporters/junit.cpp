#include "reporters/junit.h"

#include <map>
#include <sstream>

#include <pugixml.hpp>

#include "rules/checks.h"

namespace tarven::reporters {
namespace {

using models::Violation;

// XML 1.0 allows no control characters but tab, line feed and carriage
// return, not even as character references.
std::string xml_safe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      out += "\xEF\xBF\xBD";
    else
      out += static_cast<char>(c);
  }
  return out;
}

void set(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(xml_safe(value).c_str());
}

void set(pugi::xml_node node, const char* name, long long value) {
  set(node, name, std::to_string(value));
}

void add_property(pugi::xml_node properties, const std::string& name,
                  const std::string& value) {
  pugi::xml_node p = properties.append_child("property");
  set(p, "name", name);
  set(p, "value", value);
}

struct Counts {
  long long tests = 0;
  long long failures = 0;
  long long skipped = 0;
};

class JUnitBuilder {
 public:
  JUnitBuilder(const models::GateResult& result, const config::Config& config,
               const JUnitOptions& options)
      : result_(result), config_(config), options_(options) {
    if (options.delta) {
      for (const auto& d : options.delta->new_findings)
        delta_states_[d.finding_key] = "new";
      for (const auto& d : options.delta->persistent_findings)
        delta_states_[d.finding_key] = "unchanged";
    }
    for (const auto& w : options.waivers) waivers_.emplace(w.finding_key, &w);
    for (const auto& [key, path] : options.inputs)
      if (key == "netlist") netlist_read_ = true;
  }

  std::string build() {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("testsuites");
    set(root, "name", "Tarven gate check: " + config_.project.name);

    Counts total;
    const rules::RuleRegistry registry = rules::create_default_registry();
    for (const rules::BaseRule* rule : registry.list_rules()) {
      const long long weight =
          config::weight_of(config_.scoring.weights, rule->rule_id());
      if (weight <= 0) continue;
      const Counts suite = _suite(root, *rule, weight);
      total.tests += suite.tests;
      total.failures += suite.failures;
      total.skipped += suite.skipped;
    }
    set(root, "tests", total.tests);
    set(root, "failures", total.failures);
    set(root, "errors", 0);
    set(root, "skipped", total.skipped);

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
  }

 private:
  Counts _suite(pugi::xml_node root, const rules::BaseRule& rule,
                long long weight) {
    const std::string& check_id = rule.rule_id();
    pugi::xml_node suite = root.append_child("testsuite");
    set(suite, "name", check_id);
    pugi::xml_node properties = suite.append_child("properties");
    add_property(
        properties, "gate_verdict",
        models::to_string(options_.gate_verdict.value_or(result_.verdict)));
    add_property(properties, "score", std::to_string(result_.score));
    add_property(properties, "score_verdict",
                 models::to_string(result_.verdict));
    if (!options_.run_id.empty())
      add_property(properties, "run_id", options_.run_id);
    add_property(properties, "description", rule.description());
    add_property(properties, "weight", std::to_string(weight));

    Counts counts;
    std::map<std::string, int> names_used;
    for (const Violation& v : result_.violations) {
      if (v.check_id != check_id) continue;
      const std::string base = v.entity_id.empty() ? "(no entity)" : v.entity_id;
      const int seen = ++names_used[base];
      _failing_case(suite, v,
                    seen == 1 ? base : base + " (" + std::to_string(seen) + ")");
      ++counts.tests;
      ++counts.failures;
    }
    if (counts.tests == 0) {
      // Without a schematic the connection check saw no connections; a
      // passing case would claim more than was checked.
      const bool skipped = check_id == "CONNECTIVITY_GAP" && !netlist_read_;
      pugi::xml_node tc =
          _case(suite, check_id, skipped ? "not checked" : "no findings");
      if (skipped) {
        set(tc.append_child("skipped"), "message",
            "no schematic read, connections not checked");
        ++counts.skipped;
      }
      ++counts.tests;
    }
    set(suite, "tests", counts.tests);
    set(suite, "failures", counts.failures);
    set(suite, "errors", 0);
    set(suite, "skipped", counts.skipped);
    return counts;
  }

  static pugi::xml_node _case(pugi::xml_node suite, const std::string& check_id,
                              const std::string& name) {
    pugi::xml_node tc = suite.append_child("testcase");
    set(tc, "classname", "tarven." + check_id);
    set(tc, "name", name);
    return tc;
  }

  void _failing_case(pugi::xml_node suite, const Violation& v,
                     const std::string& name) const {
    pugi::xml_node tc = _case(suite, v.check_id, name);
    pugi::xml_node properties = tc.append_child("properties");
    add_property(properties, "entity_type", v.entity_type);
    add_property(properties, "finding_key", v.finding_key);

    std::string body = v.message;
    if (!v.recommended_action.empty())
      body += "\nRecommended action: " + v.recommended_action;
    body += "\nFinding key: " + v.finding_key;
    if (const auto s = delta_states_.find(v.finding_key);
        s != delta_states_.end()) {
      add_property(properties, "delta", s->second);
      body += "\nDelta: " + s->second;
    }
    if (const auto w = waivers_.find(v.finding_key); w != waivers_.end()) {
      const verdict::AppliedWaiverDetail& waiver = *w->second;
      add_property(properties, "waiver_id", waiver.waiver_id);
      add_property(properties, "waiver_approved_by", waiver.approved_by);
      body += "\nWaived by " + waiver.waiver_id + ", approved by " +
              waiver.approved_by + ": " + waiver.rationale;
    }

    pugi::xml_node failure = tc.append_child("failure");
    set(failure, "type",
        v.severity == models::Severity::ERROR ? "error" : "warning");
    set(failure, "message", v.message);
    failure.append_child(pugi::node_pcdata).set_value(xml_safe(body).c_str());
  }

  const models::GateResult& result_;
  const config::Config& config_;
  const JUnitOptions& options_;
  std::map<std::string, std::string> delta_states_;
  std::map<std::string, const verdict::AppliedWaiverDetail*> waivers_;
  bool netlist_read_ = false;
};

}  // namespace

std::string format_junit(const models::GateResult& result,
                         const config::Config& config,
                         const JUnitOptions& options) {
  return JUnitBuilder(result, config, options).build();
}

}  // namespace tarven::reporters
