/*
 * Renders a gate result as a JUnit XML string in memory. JUnitWriter first indexes delta states
 * and waivers by finding key; write() then groups the violations by enabled check, sums the counts
 * and emits the suites through XmlWriter. Counting has to come before output because the totals
 * stand in the root's start tag. XmlWriter tracks just the nesting depth, so its callers must
 * open, fill and close elements in the right order. The maps and suites point into the caller's
 * result and options, which must stay alive until write() returns.
 */
#include "reporters/junit.h"

#include <map>
#include <unordered_map>
#include <string_view>

#include "rules/checks.h"

namespace tarven::reporters {
namespace {

using models::Violation;

// Writes the document element by element straight into one string, in the
// layout of the XML library's indented form: two spaces per level, empty
// elements as <name ... />, an element holding only text on one line.
// XML 1.0 allows no control characters but tab, line feed and carriage
// return, not even as character references, so the others become U+FFFD.
class XmlWriter {
 public:
  // Keeps a reference to the caller's string, which must outlive the writer, and adds the
  // declaration at once, ahead of the first element.
  explicit XmlWriter(std::string& out) : out_(out) {
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  }

  // "<name", attributes follow.
  void open(const char* name) {
    // The depth is not changed here: children() raises it when it ends the start tag, so an
    // element ended by empty() or text() leaves the indentation alone. Attributes must be written
    // before any of these three.
    out_.append(2 * depth_, ' ');
    out_ += '<';
    out_ += name;
  }
  void attribute(const char* name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    _escaped(value, true);
    out_ += '"';
  }
  void attribute(const char* name, long long value) {
    attribute(name, std::string_view(std::to_string(value)));
  }
  // Ends the start tag of an element with children.
  void children() {
    out_ += ">\n";
    ++depth_;
  }
  void close(const char* name) {
    // Lowered before indenting so that the end tag lines up with its start tag: an element opened
    // at depth 1 has children at 4 spaces and its end tag at 2.
    --depth_;
    out_.append(2 * depth_, ' ');
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }
  // Ends an element without content.
  void empty() { out_ += " />\n"; }
  // Ends an element whose only content is text.
  void text(const char* name, std::string_view text) {
    // No line break or indentation goes around the text, since it would become part of the
    // element's content.
    out_ += '>';
    _escaped(text, false);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }

 private:
  // In attribute values &, <, " and the line breaks and tab are escaped;
  // in text &, < and >.
  void _escaped(std::string_view text, bool in_attribute) {
    // run marks the start of the stretch not yet copied; plain bytes are appended in one piece
    // when an escape or the end is reached. For "a<b" the stop at index 1 writes "a" and the
    // escape and sets run to 2, and the last append writes "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Unsigned, so that the bytes of multi-byte UTF-8 characters count as 128 and above; as
      // negative values they would pass the c < 0x20 test and be replaced.
      const auto c = static_cast<unsigned char>(text[i]);
      const char* escape = nullptr;
      if (c == '&') {
        escape = "&amp;";
      } else if (c == '<') {
        escape = "&lt;";
      } else if (c == '>' && !in_attribute) {
        escape = "&gt;";
      } else if (c == '"' && in_attribute) {
        escape = "&quot;";
      } else if (c == '\t' || c == '\n' || c == '\r') {
        // An XML parser turns a raw tab or line break in an attribute into a space, so a character
        // reference is needed to keep it. In text these characters are copied unchanged and escape
        // stays null.
        if (in_attribute)
          escape = c == '\t' ? "&#09;" : c == '\n' ? "&#10;" : "&#13;";
      } else if (c < 0x20) {
        escape = "\xEF\xBF\xBD";
      }
      if (!escape) continue;
      out_.append(text.data() + run, i - run);
      out_ += escape;
      run = i + 1;
    }
    out_.append(text.data() + run, text.size() - run);
  }

  std::string& out_;
  std::size_t depth_ = 0;
};

void property(XmlWriter& xml, std::string_view name, std::string_view value) {
  xml.open("property");
  xml.attribute("name", name);
  xml.attribute("value", value);
  xml.empty();
}

struct Counts {
  long long tests = 0;
  long long failures = 0;
  long long skipped = 0;
};

// One enabled check with its findings.
struct Suite {
  const rules::BaseRule* rule;
  long long weight;
  std::vector<const Violation*> findings;
  bool skipped;  // nothing to look at: one skipped case

  // Findings take precedence over skipped, as they do in _suite, so the counts match the cases
  // written. Three findings give tests 3, failures 3 and skipped 0; no findings give tests 1 with
  // skipped 1 or 0.
  Counts counts() const {
    if (!findings.empty()) {
      const auto n = static_cast<long long>(findings.size());
      return {.tests = n, .failures = n};
    }
    return {.tests = 1, .skipped = skipped ? 1 : 0};
  }
};

class JUnitWriter {
 public:
  JUnitWriter(const models::GateResult& result, const config::Config& config,
              const JUnitOptions& options)
      : result_(result), config_(config), options_(options) {
    if (options.delta) {
      for (const auto& d : options.delta->new_findings)
        delta_states_[d.finding_key] = "new";
      // A key found in both lists ends up "unchanged", since this loop assigns over the first one.
      for (const auto& d : options.delta->persistent_findings)
        delta_states_[d.finding_key] = "unchanged";
    }
    // emplace keeps the first waiver for a finding key and ignores later ones. The stored pointers
    // refer to elements of options.waivers.
    for (const auto& w : options.waivers) waivers_.emplace(w.finding_key, &w);
    for (const auto& [key, path] : options.inputs)
      if (key == "netlist") netlist_read_ = true;
  }

  std::string write() {
    // The suites keep rule pointers taken from this registry, so it stays alive until the text is
    // complete.
    const rules::RuleRegistry registry = rules::create_default_registry();
    // The counts go into the start tags, so the suites are gathered first.
    std::vector<Suite> suites;
    // Holds positions rather than pointers, because the vector may move its elements as it grows.
    std::map<std::string, std::size_t> suite_of;
    for (const rules::BaseRule* rule : registry.list_rules()) {
      const long long weight =
          config::weight_of(config_.scoring.weights, rule->rule_id());
      // A weight of zero or less means the check is off, so it gets no suite.
      if (weight <= 0) continue;
      // Without a schematic the connection check saw no connections; a
      // passing case would claim more than was checked.
      suite_of.emplace(rule->rule_id(), suites.size());
      suites.push_back(
          {rule,
           weight,
           {},
           rule->rule_id() == "CONNECTIVITY_GAP" && !netlist_read_});
    }
    // Findings keep the order of the result. A violation whose check has no suite is left out, and
    // so does not count in the totals either.
    for (const Violation& v : result_.violations)
      if (const auto s = suite_of.find(v.check_id); s != suite_of.end())
        suites[s->second].findings.push_back(&v);
    Counts total;
    for (const Suite& suite : suites) {
      const Counts c = suite.counts();
      total.tests += c.tests;
      total.failures += c.failures;
      total.skipped += c.skipped;
    }

    std::string text;
    XmlWriter xml(text);
    xml.open("testsuites");
    xml.attribute("name", "Tarven gate check: " + config_.project.name);
    xml.attribute("tests", total.tests);
    xml.attribute("failures", total.failures);
    xml.attribute("errors", 0);
    xml.attribute("skipped", total.skipped);
    // With no check enabled the root is one empty element, instead of a start and an end tag with
    // nothing between them.
    if (suites.empty()) {
      xml.empty();
      return text;
    }
    xml.children();
    for (const Suite& suite : suites) _suite(xml, suite);
    xml.close("testsuites");
    return text;
  }

 private:
  void _suite(XmlWriter& xml, const Suite& suite) const {
    const std::string& check_id = suite.rule->rule_id();
    const Counts counts = suite.counts();
    xml.open("testsuite");
    xml.attribute("name", check_id);
    xml.attribute("tests", counts.tests);
    xml.attribute("failures", counts.failures);
    xml.attribute("errors", 0);
    xml.attribute("skipped", counts.skipped);
    xml.children();
    xml.open("properties");
    xml.children();
    // The composed verdict is preferred here, while score_verdict below keeps the score-based one,
    // so both can be seen when they differ.
    property(xml, "gate_verdict",
             models::to_string(options_.gate_verdict.value_or(result_.verdict)));
    property(xml, "score", std::to_string(result_.score));
    property(xml, "score_verdict", models::to_string(result_.verdict));
    if (!options_.run_id.empty()) property(xml, "run_id", options_.run_id);
    property(xml, "description", suite.rule->description());
    property(xml, "weight", std::to_string(suite.weight));
    xml.close("properties");

    // Numbers repeated entities within one suite so that their cases get different names: three
    // findings on "U1" become "U1", "U1 (2)" and "U1 (3)".
    std::unordered_map<std::string, int> names_used;
    for (const Violation* v : suite.findings) {
      const std::string base =
          v->entity_id.empty() ? "(no entity)" : v->entity_id;
      const int seen = ++names_used[base];
      _failing_case(
          xml, *v, seen == 1 ? base : base + " (" + std::to_string(seen) + ")");
    }
    // A suite without findings still holds one case, in agreement with the single test that
    // counts() reports for it.
    if (suite.findings.empty()) {
      _case_start(xml, check_id, suite.skipped ? "not checked" : "no findings");
      if (suite.skipped) {
        xml.children();
        xml.open("skipped");
        xml.attribute("message", "no schematic read, connections not checked");
        xml.empty();
        xml.close("testcase");
      } else {
        xml.empty();
      }
    }
    xml.close("testsuite");
  }

  // Leaves the start tag unfinished; the caller must go on with children() or empty().
  static void _case_start(XmlWriter& xml, const std::string& check_id,
                          std::string_view name) {
    xml.open("testcase");
    xml.attribute("classname", "tarven." + check_id);
    xml.attribute("name", name);
  }

  void _failing_case(XmlWriter& xml, const Violation& v,
                     const std::string& name) const {
    _case_start(xml, v.check_id, name);
    xml.children();
    xml.open("properties");
    xml.children();
    property(xml, "entity_type", v.entity_type);
    property(xml, "finding_key", v.finding_key);

    // The body is gathered while the properties are written, because delta and waiver details go
    // to both places, but the failure element can start only after properties is closed.
    std::string body = v.message;
    if (!v.recommended_action.empty())
      body += "\nRecommended action: " + v.recommended_action;
    body += "\nFinding key: " + v.finding_key;
    if (const auto s = delta_states_.find(v.finding_key);
        s != delta_states_.end()) {
      property(xml, "delta", s->second);
      body += "\nDelta: ";
      body += s->second;
    }
    if (const auto w = waivers_.find(v.finding_key); w != waivers_.end()) {
      const verdict::AppliedWaiverDetail& waiver = *w->second;
      property(xml, "waiver_id", waiver.waiver_id);
      property(xml, "waiver_approved_by", waiver.approved_by);
      body += "\nWaived by " + waiver.waiver_id + ", approved by " +
              waiver.approved_by + ": " + waiver.rationale;
    }
    xml.close("properties");

    xml.open("failure");
    // Warnings are written as failures too; the type attribute is what tells them from errors.
    xml.attribute("type",
                  v.severity == models::Severity::ERROR ? "error" : "warning");
    xml.attribute("message", v.message);
    xml.text("failure", body);
    xml.close("testcase");
  }

  const models::GateResult& result_;
  const config::Config& config_;
  const JUnitOptions& options_;
  std::unordered_map<std::string, const char*> delta_states_;
  std::unordered_map<std::string, const verdict::AppliedWaiverDetail*> waivers_;
  bool netlist_read_ = false;
};

}  // namespace

std::string format_junit(const models::GateResult& result,
                         const config::Config& config,
                         const JUnitOptions& options) {
  // The writer lives only for this expression, so its references to the arguments, even to a
  // defaulted options object, remain valid throughout.
  return JUnitWriter(result, config, options).write();
}

}  // namespace tarven::reporters
