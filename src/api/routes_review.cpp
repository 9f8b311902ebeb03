// Routes for what a release review needs beyond the records themselves:
// the review packet, the approver roster, and re-confirming a waiver whose
// evidence changed.

#include <string>

#include "api/routes.h"
#include "app/approvals.h"
#include "app/review_packet.h"
#include "app/waiver_service.h"
#include "state/store.h"
#include "util/ids.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

// Sends the packet as a download. The file name takes the run id from the gathered packet, not
// from the query, because the query may leave it out.
HttpResponse review_packet(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  const std::optional<std::string> run_id = request.query_param("run_id");
  // An absent run_id is passed on as an empty optional, which leaves the choice of run to the
  // gathering step.
  const reporters::ReviewPacket packet = app::gather_review_packet(root, run_id);
  HttpResponse response{.body = reporters::render_review_packet(packet),
                        .content_type = "text/html; charset=utf-8"};
  // The run id is safe in a file name: letters, digits, '-' and '_' only.
  response.headers.emplace_back("Content-Disposition",
                                "attachment; filename=\"review-packet-" +
                                    packet.run_id + ".html\"");
  // Where a browser renders the response, this policy blocks scripts, images and outside
  // stylesheets; only inline styles apply. Markup added to the packet has to work within that.
  response.headers.emplace_back(
      "Content-Security-Policy",
      "default-src 'none'; style-src 'unsafe-inline'");
  return response;
}

HttpResponse governance(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  const config::GovernanceConfig keys = app::project_governance(root);
  Json answer = Json::object();
  // A project without an approvers key answers null, while a configured but empty roster answers
  // an empty list, so a client can tell the two apart.
  answer["approvers"] = keys.approvers ? Json(*keys.approvers) : Json();
  answer["two_person_checks"] = keys.two_person_checks;
  return json_response(200, answer);
}

HttpResponse reconfirm_waiver(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  // The key has to match the {waiver_id} placeholder in the registered path, since at() throws
  // when the name is absent.
  const std::string waiver_id = request.path_params.at("waiver_id");
  // A missing name does not fail here; the service receives it as an empty string.
  const std::string confirmed_by =
      request.query_param("confirmed_by").value_or("");
  // The id is checked before the service sees it. A malformed one raises WaiverNotFound, so it is
  // reported as an unknown waiver and not as a different kind of error.
  if (!util::is_safe_record_id(waiver_id))
    throw app::WaiverNotFound("Waiver not found: " + waiver_id);
  return json_response(200, app::WaiverService(root).reconfirm_evidence(
                                waiver_id, confirmed_by));
}

}  // namespace

void register_review_routes(Router& router) {
  router.add("GET", "/gate/packet", review_packet,
             {.summary = "The review packet of a run as one HTML document",
              .query = {{.name = "project_root", .required = true},
                        {.name = "run_id"}},
              .failures = {.detail = "Error exporting review packet: ",
                           .log = "Review packet error: ",
                           .refusal_log = "Review packet: "}});
  // Of the routes registered here, this is the one that sets refusal_is_warning.
  router.add(
      "POST", "/gate/waiver/{waiver_id}/reconfirm", reconfirm_waiver,
      {.summary = "Re-confirm a waiver on its entity's evidence as it is now",
       .query = {{.name = "project_root", .required = true},
                 {.name = "confirmed_by", .required = true}},
       .failures = {.detail = "Error re-confirming waiver: ",
                    .log = "Waiver re-confirmation error: ",
                    .refusal_log = "Waiver re-confirmation refused: ",
                    .refusal_is_warning = true}});
  router.add("GET", "/gate/governance", governance,
             {.summary = "The project's approver roster and two-person checks",
              .query = PROJECT_QUERY,
              .failures = {.detail = "Error reading governance keys: ",
                           .log = "Governance keys error: ",
                           .refusal_log = "Governance keys: "}});
}

}  // namespace tarven::api
