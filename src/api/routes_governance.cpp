// Routes for sign-offs, waivers, comments, the audit log and the rules.

#include "api/routes.h"

namespace tarven::api {

void register_governance_routes(Router&) {}

}  // namespace tarven::api
