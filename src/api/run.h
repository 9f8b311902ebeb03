#pragma once

#include <string>

namespace tarven::api {

// The standalone server: serves the default application on host:port until
// interrupted. A host that is not a loopback address is served on explicit
// request only, with a warning, because the API has no login. Returns the
// process exit status.
int run_server(const std::string& host, int port);

}  // namespace tarven::api
