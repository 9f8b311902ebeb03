/*
 * Turns one filled record into a complete HTML page, built by plain string concatenation with no
 * I/O and no shared state. The entry function writes the document head and the inline stylesheet,
 * then appends one section per helper in a fixed order. Record text is raw until it reaches a
 * helper that escapes it, so a value must be escaped exactly once, at the point where it enters
 * the markup. Section helpers open and close their own section element, including on the early
 * return they take when their list is empty.
 */
#include "reporters/review_packet.h"

#include <string_view>

#include "models/evidence_digest.h"

namespace tarven::reporters {
namespace {

// Inline so the file stands alone: it is attached to change orders and
// opened on machines without network or the product.
constexpr std::string_view STYLE = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { font: 10.5pt/1.45 "DejaVu Sans", "Helvetica Neue", Arial, sans-serif;
  color: #1b1f24; margin: 0 auto; max-width: 60rem; padding: 2rem 2.5rem; }
h1 { font-size: 18pt; margin: 0 0 .2rem; }
h2 { font-size: 12.5pt; margin: 1.8rem 0 .5rem; padding-bottom: .2rem;
  border-bottom: 1.5px solid #1b1f24; break-after: avoid; }
h3 { font-size: 10.5pt; margin: 1rem 0 .3rem; break-after: avoid; }
p { margin: .3rem 0; }
.sub { color: #57606a; }
table { width: 100%; border-collapse: collapse; margin: .4rem 0 .8rem;
  font-size: 9.5pt; }
th, td { text-align: left; vertical-align: top; padding: .25rem .4rem;
  border-bottom: 1px solid #d0d7de; }
th { background: #f3f4f6; font-weight: 600; }
thead { display: table-header-group; }
tr { break-inside: avoid; }
dl.facts { display: grid; grid-template-columns: max-content 1fr;
  gap: .15rem 1rem; margin: .4rem 0; }
dl.facts dt { font-weight: 600; }
dl.facts dd { margin: 0; }
code, .hash, pre { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace;
  font-size: 8.5pt; }
.hash { word-break: break-all; }
pre { white-space: pre-wrap; word-break: break-word; margin: .2rem 0;
  background: #f6f8fa; padding: .3rem .4rem; border-radius: 3px; }
.verdict { display: inline-block; font-weight: 700; font-size: 15pt;
  padding: .15rem .7rem; border-radius: 4px; border: 2px solid;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
.v-PASS { color: #116329; background: #dafbe1; }
.v-WARN { color: #7d4e00; background: #fff8c5; }
.v-CONDITIONAL { color: #0a3069; background: #ddf4ff; }
.v-FAIL { color: #82071e; background: #ffebe9; }
.flag { display: inline-block; font-weight: 600; color: #82071e;
  border: 1px solid #82071e; border-radius: 3px; padding: 0 .3rem;
  font-size: 8.5pt; white-space: nowrap; }
.notice { border-left: 4px solid #82071e; background: #ffebe9;
  padding: .4rem .6rem; margin: .6rem 0;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
.none { color: #57606a; font-style: italic; }
.step { break-inside: avoid; border-bottom: 1px solid #d0d7de;
  padding: .3rem 0; }
footer { margin-top: 2rem; color: #57606a; font-size: 8.5pt; }
@page { size: A4; margin: 15mm 14mm 16mm; }
@media print {
  body { max-width: none; padding: 0; font-size: 9.5pt; }
  h2 { break-before: auto; }
  section.trace { break-before: page; }
  a { color: inherit; text-decoration: none; }
}
)";

// Takes raw text and escapes it here. Markup passed in would show up as literal tags, which is why
// columns that carry a flag or a line break build their td by hand and escape the text parts
// themselves.
std::string cell(const std::string& text) {
  return "<td>" + escape_html(text) + "</td>";
}

std::string code_cell(const std::string& text) {
  return "<td><code class=\"hash\">" + escape_html(text) + "</code></td>";
}

// The names go into the markup unescaped, so pass only fixed literals, not text from the record.
// The stylesheet makes thead a table-header-group, which repeats the headings on each printed page
// of a long table.
std::string head_row(std::initializer_list<const char*> names) {
  std::string out = "<thead><tr>";
  for (const char* name : names) out += std::string("<th>") + name + "</th>";
  return out + "</tr></thead>";
}

// Only the value is escaped; the name must be a literal. The result is a dt/dd pair and has to
// land inside an open dl.
std::string fact(const char* name, const std::string& value) {
  return std::string("<dt>") + name + "</dt><dd>" + escape_html(value) + "</dd>";
}

std::string none(const char* sentence) {
  return std::string("<p class=\"none\">") + sentence + "</p>";
}

// The verdict serves both as the label and as the end of a class name: "PASS" picks the .v-PASS
// rule of the stylesheet. A verdict without such a rule still gets the bordered box, in the page's
// ordinary text colour. The class sits in a quoted attribute, so the escaping of quotes matters
// here.
std::string verdict_badge(const std::string& verdict) {
  return "<span class=\"verdict v-" + escape_html(verdict) + "\">" +
         escape_html(verdict) + "</span>";
}

// Returns finished markup, so append it to text that is already escaped and do not send it through
// cell().
std::string evidence_flag() {
  return std::string("<span class=\"flag\">") +
         models::WAIVED_EVIDENCE_CHANGED + "</span>";
}

// The time shown is the run's own timestamp from the record. Reading a clock here would make two
// exports of the same run differ.
std::string header(const ReviewPacket& p) {
  std::string out = "<header><h1>Review packet: " + escape_html(p.project_name) +
                    "</h1><p class=\"sub\">Run <code>" + escape_html(p.run_id) +
                    "</code> filed " + escape_html(p.run_timestamp) +
                    " &middot; exported by Tarven " +
                    escape_html(p.tool_version) + "</p><dl class=\"facts\">";
  out += fact("Project", p.project_name);
  if (!p.project_id.empty()) out += fact("Project id", p.project_id);
  out += fact("Baseline", p.baseline_id);
  out += fact("Run", p.run_id);
  return out + "</dl></header>";
}

// Shows the composed verdict as the badge when there is one, and otherwise the score verdict with
// a note saying so. The score verdict is also listed as a fact in both cases, so a reader can see
// when the two disagree, for example a score verdict of PASS under a decided FAIL.
std::string decision(const ReviewPacket& p) {
  std::string out = "<section><h2>Decision</h2><p>";
  out += p.decided_verdict.empty()
             ? verdict_badge(p.score_verdict) +
                   " <span class=\"sub\">(score-based; the run has no decision "
                   "trace)</span>"
             : verdict_badge(p.decided_verdict);
  out += "</p><dl class=\"facts\">";
  if (!p.verdict_reason.empty()) out += fact("Why", p.verdict_reason);
  out += fact("Score", std::to_string(p.score) + " / 100");
  out += fact("Score-based verdict", p.score_verdict);
  out += fact("Thresholds", "PASS at " + std::to_string(p.pass_threshold) +
                                ", WARN at " + std::to_string(p.warn_threshold));
  out += "</dl>";
  // Placed before the sub-scores because that part can return early; further down, the notice
  // would be lost for a run without sub-scores.
  if (!p.signed_inputs_notice.empty())
    out += "<p class=\"notice\">" + escape_html(p.signed_inputs_notice) + "</p>";
  out += "<h3>Sub-scores</h3>";
  // The sub-scores are free-form JSON, so a null or an object is treated like an empty list
  // instead of being iterated.
  if (!p.sub_scores.is_array() || p.sub_scores.empty())
    return out + none("No sub-scores.") + "</section>";
  out += "<table>" + head_row({"Category", "Score", "Deducted", "Findings"}) +
         "<tbody>";
  for (const Json& s : p.sub_scores) {
    // Strings are taken without their JSON quotes and other values in their JSON form, so 12 and
    // 40 become "12 of 40" in the Deducted column. A missing key gives empty text rather than an
    // exception, which leaves the rest of the row readable.
    const auto text = [&](const char* key) {
      const auto it = s.find(key);
      if (it == s.end()) return std::string();
      return it->is_string() ? it->get<std::string>() : it->dump();
    };
    out += "<tr>" + cell(text("category")) + cell(text("score")) +
           cell(text("actual_deduction") + " of " + text("max_deduction")) +
           cell(text("violation_count")) + "</tr>";
  }
  return out + "</tbody></table></section>";
}

// The digests are printed as the record holds them. No file is opened or hashed here, so the page
// describes what the run read even if the files have changed since.
std::string inputs(const ReviewPacket& p) {
  std::string out =
      "<section><h2>Inputs</h2><p class=\"sub\">SHA-256 of each "
      "file as the run read it.</p>";
  if (p.inputs.empty())
    return out + none("The run names no input files.") + "</section>";
  out += "<table>" + head_row({"Input", "Path", "SHA-256"}) + "<tbody>";
  for (const PacketInput& i : p.inputs)
    out += "<tr>" + cell(i.name) + cell(i.path) + code_cell(i.sha256) + "</tr>";
  return out + "</tbody></table></section>";
}

std::string findings(const ReviewPacket& p) {
  std::string out =
      "<section><h2>Findings (" + std::to_string(p.findings.size()) + ")</h2>";
  // The delta column has meaning only against an earlier run, so the section names that run or
  // says there is none before the table starts.
  out += p.previous_run_id.empty()
             ? "<p class=\"sub\">No earlier run to compare with.</p>"
             : "<p class=\"sub\">Delta against run <code>" +
                   escape_html(p.previous_run_id) + "</code>.</p>";
  if (p.findings.empty())
    return out + none("The run has no findings.") + "</section>";
  out +=
      "<table>" +
      head_row({"Check", "Severity", "Entity", "Finding", "Delta", "Waiver"}) +
      "<tbody>";
  for (const PacketFinding& f : p.findings) {
    // Escaped by hand because the flag's markup may follow it and the pair goes into a bare td.
    // The message and finding key further down are escaped separately for the same reason: a line
    // break and a code element stand between them.
    std::string waiver = escape_html(f.waiver_id);
    if (f.evidence_changed) waiver += " " + evidence_flag();
    out += "<tr>" + cell(f.check_id) +
           cell(f.severity + (f.blocking ? " (blocking)" : "")) +
           cell(f.entity_id) + "<td>" + escape_html(f.message) +
           "<br><code class=\"hash sub\">" + escape_html(f.finding_key) +
           "</code></td>" + cell(f.delta_state) + "<td>" + waiver + "</td></tr>";
  }
  return out + "</tbody></table></section>";
}

std::string waivers(const ReviewPacket& p) {
  std::string out = "<section><h2>Waivers applied</h2>";
  if (p.waivers.empty())
    return out + none("No waiver applied to this run.") + "</section>";
  out += "<table>" +
         head_row({"Waiver", "Check / entity", "Approved by", "Rationale",
                   "Scope", "Created", "Expires", "Status"}) +
         "<tbody>";
  for (const PacketWaiver& w : p.waivers) {
    std::string status = escape_html(w.status);
    if (w.evidence_changed) status += "<br>" + evidence_flag();
    // The scope is still raw text here and is escaped later by cell(). With scope "baseline" and
    // baseline id "B2" the column reads "baseline (B2)"; without an id the brackets are left out.
    std::string scope = w.scope;
    if (!w.baseline_id.empty()) scope += " (" + w.baseline_id + ")";
    out += "<tr>" + cell(w.waiver_id) +
           cell(w.check_id + " / " +
                (w.entity.empty() ? "every entity" : w.entity)) +
           cell(w.approved_by) + cell(w.rationale) + cell(scope) +
           cell(w.created_at) +
           cell(w.expires_at.empty() ? "no expiry" : w.expires_at) + "<td>" +
           status + "</td></tr>";
  }
  return out + "</tbody></table></section>";
}

// The separator depends on whether anything has been written yet, so {"W1", "W2"} gives "W1, W2"
// and an empty list gives "". The caller replaces that empty case with "none".
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::string signoffs(const ReviewPacket& p) {
  std::string out = "<section><h2>Sign-offs</h2>";
  if (p.signoffs.empty())
    return out + none("Nobody has signed this run off.") + "</section>";
  out += "<table>" +
         head_row({"Sign-off", "Decision / state", "Reviewer", "Rationale",
                   "When", "Waivers reviewed", "Signed inputs"}) +
         "<tbody>";
  for (const PacketSignoff& s : p.signoffs) {
    // Anything other than "yes" or "no" falls through to "not recorded", so an unknown value is
    // never presented as a match.
    const std::string pinned = s.inputs_match == "yes"  ? "the run's inputs"
                               : s.inputs_match == "no" ? "other inputs"
                                                        : "not recorded";
    out += "<tr>" + cell(s.signoff_id) + cell(s.decision + " / " + s.state) +
           cell(s.reviewer) + cell(s.rationale) + cell(s.timestamp) +
           cell(s.waiver_refs.empty() ? "none" : join(s.waiver_refs)) +
           cell(pinned) + "</tr>";
  }
  return out + "</tbody></table></section>";
}

std::string comments(const ReviewPacket& p) {
  std::string out = "<section><h2>Comments</h2>";
  if (p.comments.empty())
    return out + none("No comments on this run or its findings.") + "</section>";
  out += "<table>" + head_row({"Comment", "On", "Author", "When", "Text"}) +
         "<tbody>";
  for (const PacketComment& c : p.comments)
    out += "<tr>" + cell(c.comment_id) + cell(c.target) + cell(c.author) +
           cell(c.created_at) + cell(c.body) + "</tr>";
  return out + "</tbody></table></section>";
}

// Same reading rule as in the sub-score table: a missing key is empty, a string is bare, and
// another value is shown as JSON. The result is still unescaped.
std::string text_of(const Json& step, const char* key) {
  const auto it = step.find(key);
  if (it == step.end()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string trace(const ReviewPacket& p) {
  std::string out = "<section class=\"trace\"><h2>Decision trace</h2>";
  if (!p.trace.is_array() || p.trace.empty())
    return out + none("The run has no decision trace.") + "</section>";
  // Counts the steps that are shown, not array positions. Entries that are not objects are skipped
  // before the increment, so [object, "x", object] is numbered 1 and 2 without a gap.
  int n = 0;
  for (const Json& step : p.trace) {
    if (!step.is_object()) continue;
    out += "<div class=\"step\"><h3>" + std::to_string(++n) + ". " +
           escape_html(text_of(step, "step")) + "</h3><p>" +
           escape_html(text_of(step, "description")) + "</p>";
    // Input comes before output whatever the key order in the JSON. Only an absent key is skipped;
    // a state that is present but null is printed as null.
    for (const char* key : {"input_state", "output_state"}) {
      const auto it = step.find(key);
      if (it == step.end()) continue;
      // Indents by one space per level and replaces invalid UTF-8 with the replacement character.
      // The default error handler would throw there, and one bad byte in a state would cost the
      // whole packet. Escaping follows the dump, since JSON text is full of quotes.
      out +=
          std::string("<p class=\"sub\">") +
          (std::string_view(key) == "input_state" ? "Input" : "Output") +
          "</p><pre>" +
          escape_html(it->dump(1, ' ', false, Json::error_handler_t::replace)) +
          "</pre>";
    }
    out += "</div>";
  }
  return out + "</section>";
}

std::string audit(const ReviewPacket& p) {
  const PacketAudit& a = p.audit;
  std::string out = "<section><h2>Audit record</h2><dl class=\"facts\">";
  out += fact("Events at export", std::to_string(a.event_count));
  // Sequence 0 stands for an empty log, so it is put into words rather than shown as an event
  // number.
  out += a.head_seq > 0
             ? fact("Head event", "seq " + std::to_string(a.head_seq))
             : fact("Head event", "none (empty log)");
  // Written out instead of using fact(), which would escape the code element around the hash.
  out += "<dt>Head hash</dt><dd><code class=\"hash\">" +
         escape_html(a.head_hash) + "</code></dd>";
  out += fact("Chain at export", a.chain_valid ? "valid" : "INVALID");
  out += "</dl>";
  for (const std::string& e : a.errors)
    out += "<p class=\"notice\">" + escape_html(e) + "</p>";
  out +=
      "<p>To check that the record was not rewritten after this export, run "
      "this in the project's folder and compare the head above with the "
      "log's event of that sequence number:</p><pre>" +
      escape_html(a.verify_command) + "</pre>";
  return out + "</section>";
}

}  // namespace

// One pass over the input, with the output never scanned again, so the ampersands it inserts stay
// intact: "<b>" becomes "&lt;b&gt;". It is not idempotent: a second call turns "&lt;" into
// "&amp;lt;". Both quote characters are covered because results are also used inside attributes.
// Other bytes are copied unchanged, which keeps UTF-8 sequences whole.
std::string escape_html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The policy's style-src must keep 'unsafe-inline', because the stylesheet is an inline style
// element that default-src 'none' would otherwise block, leaving the page unstyled. An external
// image, font or script added later would be blocked too.
std::string render_review_packet(const ReviewPacket& p) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      // Nothing may load or run, even where a record's text were to slip
      // past the escaping.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
      "'none'; style-src 'unsafe-inline'\">"
      "<meta name=\"generator\" content=\"Tarven " +
      escape_html(p.tool_version) + "\"><title>Review packet " +
      escape_html(p.project_name) + " " + escape_html(p.run_id) +
      "</title><style>";
  // Goes in unescaped, as CSS inside a style element is not decoded like ordinary text; it must
  // stay a constant free of record data.
  out += STYLE;
  out += "</style></head><body>";
  // The order of these calls is the order on the page. The trace comes last, and the print
  // stylesheet starts it on a new page.
  out += header(p) + decision(p) + inputs(p) + findings(p) + waivers(p) +
         signoffs(p) + comments(p) + audit(p) + trace(p);
  out += "<footer>Tarven " + escape_html(p.tool_version) +
         " review packet of run " + escape_html(p.run_id) +
         ". Everything in it was read from the project's "
         ".tarven folder; nothing was fetched.</footer></body></html>\n";
  return out;
}

}  // namespace tarven::reporters
