// The HTTP request path: up to four requests in a row, each with any method,
// path, query and body, through the whole application (sender checks, route
// dispatch, body models, services, stores). Requests are separated by a line
// "---"; in each, line 1 is the method, line 2 the (decoded) path, line 3 the
// query as name=value pairs joined by '&', and the rest the body.
//
// Every project_root the requests name is pointed at a scratch project made
// from the demo project, so that the routes that write only ever write there;
// a value starting with '!' names a folder that does not exist instead.
// "$RUN" and "$COMMENT" stand for the last run and comment id answered, so
// that a check can be followed by its waiver, sign-off or comment. After each
// input the scratch folder must hold nothing new beside the project, and no
// answer may carry the secret that lies outside the UI folder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

#include "api/app.h"
#include "api/routes.h"
#include "fuzz_support.h"

namespace {

using namespace tarven;
namespace fs = std::filesystem;

constexpr std::string_view SECRET = "d41d8cd9-outside-the-ui";

struct World {
  fs::path root;
  fs::path ui;
  std::unique_ptr<api::App> app;
};

World& world() {
  static World w = [] {
    World made;
    const fs::path scratch = fuzz::scratch_dir();
    made.root = scratch / "project";
    made.ui = scratch / "ui";
    const fs::path demo =
        fs::path(TARVEN_SOURCE_DIR) / "examples" / "demo-project";
    fs::create_directories(made.root);
    for (const char* name :
         {".tarven.yml", "bom.csv", "dfmea.xlsx", "sensor_node.kicad_sch"})
      fs::copy_file(demo / name, made.root / name,
                    fs::copy_options::overwrite_existing);
    fuzz::write_bytes(made.ui / "index.html", "<html>start</html>");
    fuzz::write_bytes(made.ui / "assets" / "app.js", "js");
    fuzz::write_bytes(scratch / "secret.txt", SECRET);
    made.app = std::make_unique<api::App>(
        api::AppOptions{.allowed_origins = api::default_allowed_origins(),
                        .static_dir = made.ui});
    api::register_routes(made.app->router());
    return made;
  }();
  return w;
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep,
                                    std::size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
  parts.push_back(text);
  return parts;
}

struct Ids {
  std::string run = "run-00000000-000000-000000";
  std::string comment = "C-2026-001";
};

std::string substitute(std::string_view raw, const Ids& ids) {
  std::string text(raw);
  for (const auto& [name, value] :
       {std::pair{std::string_view("$RUN"), ids.run},
        std::pair{std::string_view("$COMMENT"), ids.comment}}) {
    for (auto at = text.find(name); at != std::string::npos;
         at = text.find(name, at))
      text.replace(at, name.size(), value), at += value.size();
  }
  return text;
}

std::string project_root_for(const std::string& asked) {
  return asked.starts_with('!') ? (world().root / "absent").string()
                                : world().root.string();
}

api::HttpRequest make_request(std::string_view raw, const Ids& ids) {
  const auto lines = split(raw, "\n", 4);
  api::HttpRequest request;
  request.method = std::string(lines[0]);
  if (lines.size() > 1) request.path = substitute(lines[1], ids);
  if (lines.size() > 2) {
    for (std::string_view pair : split(lines[2], "&", 64)) {
      if (pair.empty()) continue;
      const auto eq = pair.find('=');
      std::string name(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos
                              ? ""
                              : substitute(pair.substr(eq + 1), ids);
      if (name == "project_root") value = project_root_for(value);
      request.query.emplace(std::move(name), std::move(value));
    }
  }
  if (lines.size() > 3) {
    request.body = substitute(lines[3], ids);
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_object()) {
      // The routes read the body with the same parser, so this is the one
      // project_root they will see.
      if (auto it = body.find("project_root");
          it != body.end() && it->is_string())
        *it = project_root_for(it->get<std::string>());
      request.body = body.dump();
    }
  }
  request.headers = {{"host", "127.0.0.1:8001"},
                     {"content-type", "application/json"}};
  return request;
}

void remember_ids(const api::HttpResponse& response, Ids& ids) {
  const Json answer = Json::parse(response.body, nullptr, false);
  if (!answer.is_object()) return;
  if (auto it = answer.find("run_id"); it != answer.end() && it->is_string())
    ids.run = it->get<std::string>();
  if (auto it = answer.find("comment_id"); it != answer.end() && it->is_string())
    ids.comment = it->get<std::string>();
}

void check_scratch_untouched() {
  for (const auto& entry : fs::directory_iterator(fuzz::scratch_dir())) {
    const auto name = entry.path().filename();
    if (name != "project" && name != "ui" && name != "secret.txt")
      __builtin_trap();
  }
  for (const auto& entry : fs::directory_iterator(world().root)) {
    const auto name = entry.path().filename().string();
    if (name != ".tarven" && name != ".tarven.yml" && name != "bom.csv" &&
        name != "dfmea.xlsx" && name != "sensor_node.kicad_sch")
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  World& w = world();
  std::error_code ec;
  fs::remove_all(w.root / ".tarven", ec);
  Ids ids;
  // TARVEN_FUZZ_TRACE=1 shows each request's answer when replaying one input.
  static const bool trace = std::getenv("TARVEN_FUZZ_TRACE") != nullptr;
  for (std::string_view raw : split(fuzz::as_text(data, size), "\n---\n", 4)) {
    const api::HttpRequest request = make_request(raw, ids);
    const api::HttpResponse response = w.app->handle(request);
    if (trace) {
      std::fprintf(stderr, "%s %s -> %d %.160s\n", request.method.c_str(),
                   request.path.c_str(), response.status, response.body.c_str());
    }
    if (response.status < 100 || response.status > 599) __builtin_trap();
    if (response.body.find(SECRET) != std::string::npos) __builtin_trap();
    if (response.status >= 500 && response.status != 500) __builtin_trap();
    remember_ids(response, ids);
  }
  check_scratch_untouched();
  return 0;
}
