// The UI's types (ui/src/api/types.ts) are checked, by the UI's own tests,
// against a copy of the API description kept beside them. This keeps that
// copy the one the server publishes, so a route or model added here cannot
// leave the UI's types unchecked.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/routes.h"
#include "util/json_io.h"

namespace tarven::api {
namespace {

// The routes and models that differ, named the way the document nests them.
std::vector<std::string> differences(const Json& served, const Json& copy) {
  std::vector<std::string> out;
  auto compare = [&](const std::string& prefix, const Json& a, const Json& b) {
    for (const auto& [key, value] : a.items())
      if (!b.contains(key) || b.at(key) != value) out.push_back(prefix + key);
    for (const auto& [key, value] : b.items())
      if (!a.contains(key)) out.push_back(prefix + key + " (only in the copy)");
  };
  const Json none = Json::object();
  compare("paths ", served.value("paths", none), copy.value("paths", none));
  compare("schemas ", served.value("components", none).value("schemas", none),
          copy.value("components", none).value("schemas", none));
  if (out.empty() && served != copy) out.push_back("the document's other keys");
  return out;
}

TEST(ApiDescription, IsTheCopyTheUiTypesAreCheckedAgainst) {
  App app{AppOptions{}};
  register_routes(app.router());
  const auto copy = util::read_json_file(std::string(TARVEN_SOURCE_DIR) +
                                         "/ui/src/api/openapi.json");
  ASSERT_TRUE(copy.has_value())
      << "ui/src/api/openapi.json is missing or not JSON";
  const std::vector<std::string> changed = differences(app.openapi(), *copy);
  std::string list;
  for (const std::string& name : changed) list += "\n  " + name;
  EXPECT_TRUE(changed.empty())
      << "ui/src/api/openapi.json is not what the server publishes; refresh it "
         "with `npm run openapi` in ui/ and bring types.ts in line:"
      << list;
}

}  // namespace
}  // namespace tarven::api
