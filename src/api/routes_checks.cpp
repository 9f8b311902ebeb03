// Routes for the health probe, checks, runs and history.

#include "api/models.h"
#include "api/routes.h"
#include "util/json.h"

namespace tarven::api {

void register_check_routes(Router& router) {
  router.add(
      "GET", "/gate/health",
      [](const HttpRequest&) {
        Json body = Json::object();
        body["status"] = "ok";
        body["version"] = "0.4.0";
        return json_response(200, body);
      },
      {.summary = "Health probe"});
}

}  // namespace tarven::api
