#pragma once

// Serves an App over HTTP/1.1 with keep-alive. One event loop reads every
// connection without blocking, so a client that trickles its request, sits
// idle on a keep-alive connection or reads its answer slowly holds a socket,
// never a thread; only complete requests reach the application. Requests
// that may write project state are queued in arrival order for a few
// threads of their own (the project's state lock keeps writers of one
// project apart); reads, the health probe and UI files run beside them.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tarven::api {

class App;

inline constexpr std::size_t MAX_REQUEST_BODY = 1024 * 1024;  // larger: 413

struct ServerLimits {
  std::size_t max_body = MAX_REQUEST_BODY;  // every body, chunked too
  std::size_t max_head = 64 * 1024;         // request line and headers: 431
  // From a new connection, or from a keep-alive request's first byte, until
  // its head is complete; a client that takes longer gets 408.
  std::chrono::milliseconds head_timeout{10'000};
  // A keep-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{5'000};
  // The longest pause while a body arrives, and while an answer is taken.
  std::chrono::milliseconds body_timeout{30'000};
  std::chrono::milliseconds write_timeout{30'000};
  // After refusing a request whose body was not read, what the client still
  // sends is read and dropped for this long (or up to max_drain bytes) so
  // that it reads the answer instead of a connection reset.
  std::chrono::milliseconds drain_timeout{5'000};
  std::size_t max_drain = 64 * 1024 * 1024;
  int connections_per_client = 32;  // per client address; beyond: 503
  int max_connections = 1000;
  int max_requests_per_connection = 100;
  int workers = 4;  // for reads, the health probe and UI files
  // For requests that may write; a writer waiting for its project's lock
  // holds one, so this many projects can be checked at once.
  int writers = 4;
};

class HttpServer {
 public:
  explicit HttpServer(App& app, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0 picks a free one) and returns the bound port.
  // Throws std::runtime_error when the address cannot be bound.
  int bind(const std::string& host, int port);

  // Serves until stop(); returns false when serving failed.
  bool listen();

  // Stops a listen() running on another thread; safe to call twice and
  // from a signal handler. A request being handled is finished first.
  void stop();

  bool is_running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarven::api
