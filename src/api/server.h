#pragma once

// Serves an App over HTTP/1.1 with keep-alive. Connections are handled on a
// pool of threads, so an idle browser connection never holds up another
// client; the App itself runs API handlers one at a time.

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace tarven::api {

class App;

inline constexpr std::size_t MAX_REQUEST_BODY = 1024 * 1024;  // larger: 413

class HttpServer {
 public:
  explicit HttpServer(App& app);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0 picks a free one) and returns the bound port.
  // Throws std::runtime_error when the address cannot be bound.
  int bind(const std::string& host, int port);

  // Serves until stop(); returns false when serving failed.
  bool listen();

  // Stops a listen() running on another thread. Safe to call twice.
  void stop();

  bool is_running() const;

 private:
  App& app_;
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace tarven::api
