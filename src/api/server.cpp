#include "api/server.h"

#include <httplib.h>
#include <malloc.h>
#include <sys/socket.h>

#include <stdexcept>

#include "api/app.h"
#include "util/text.h"

namespace tarven::api {
namespace {

HttpRequest to_request(const httplib::Request& req) {
  HttpRequest out;
  out.method = req.method;
  out.path = req.path;
  for (const auto& [name, value] : req.params) out.query.emplace(name, value);
  for (const auto& [name, value] : req.headers)
    out.headers.emplace(util::to_lower(name), value);
  out.body = req.body;
  return out;
}

}  // namespace

HttpServer::HttpServer(App& app)
    : app_(app), server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a
  // second server could bind the same port and take some of its connections.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server_->set_payload_max_length(MAX_REQUEST_BODY);
  server_->set_keep_alive_timeout(5);
  // A browser keeps a handful of connections to the UI; reopening one every
  // five requests (the library's default) costs a round trip each time.
  server_->set_keep_alive_max_count(100);
  // Headers and body leave in separate writes; with Nagle's algorithm the
  // body waits for the client's delayed ACK, about 40 ms per keep-alive
  // request.
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    HttpResponse response = app_.handle(to_request(req));
    res.status = response.status;
    for (const auto& [name, value] : response.headers)
      res.set_header(name.c_str(), value);
    res.set_content(response.body, response.content_type.c_str());
    // A check frees tens of MiB on whichever of the pool's threads ran it;
    // the C library would keep that memory per thread and the server would
    // grow with every check. Hand it back once the answer is ready.
    if (req.path == "/gate/check") ::malloc_trim(0);
  };
  // A POST without Content-Length (curl -X POST with query parameters only)
  // carries no body, yet the library would refuse it with a bare 400 while
  // looking for one. Such requests are answered before any body is read.
  server_->set_pre_routing_handler(
      [handler](const httplib::Request& req, httplib::Response& res) {
        const bool bodiless = !req.has_header("Content-Length") &&
                              !req.has_header("Transfer-Encoding");
        if (!bodiless || req.method == "GET" || req.method == "HEAD" ||
            req.method == "OPTIONS")
          return httplib::Server::HandlerResponse::Unhandled;
        handler(req, res);
        return httplib::Server::HandlerResponse::Handled;
      });
  const char* any = R"(.*)";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Patch(any, handler);
  server_->Delete(any, handler);
  server_->Options(any, handler);
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
  if (port == 0) {
    const int bound = server_->bind_to_any_port(host.c_str());
    if (bound < 0) throw std::runtime_error("cannot bind to " + host);
    app_.set_listen_address(host, bound);
    return bound;
  }
  if (!server_->bind_to_port(host.c_str(), port))
    throw std::runtime_error("cannot bind to " + host + ":" +
                             std::to_string(port));
  app_.set_listen_address(host, port);
  return port;
}

bool HttpServer::listen() { return server_->listen_after_bind(); }

void HttpServer::stop() {
  if (server_) server_->stop();
}

bool HttpServer::is_running() const { return server_->is_running(); }

}  // namespace tarven::api
