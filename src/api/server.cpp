#include "api/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "api/app.h"
#include "api/chunked_body.h"
#include "api/http_wire.h"
#include "api/work_queue.h"
#include "util/log.h"

namespace tarven::api {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t LISTEN_ID = 0;
constexpr std::uint64_t WAKE_ID = 1;
// What one connection may send before the loop turns to the others.
constexpr std::size_t SEND_PER_TURN = 1 << 20;
// Answers at least this large are freed off the loop.
constexpr std::size_t FREE_BESIDE = 1 << 20;

enum class Phase { HEAD, BODY, WAITING, WRITING, DRAINING };

struct Connection {
  std::uint64_t id = 0;
  int fd = -1;
  std::string peer;     // client address without port
  bool counted = true;  // against its address's limit
  Phase phase = Phase::HEAD;
  Clock::time_point deadline = Clock::time_point::max();
  std::uint32_t interest = EPOLLIN;
  std::string in;
  std::string out;       // the answer's head, or all of a refusal
  std::string out_body;  // then the answer's body, sent as the route made it
  std::size_t sent = 0;  // of both
  RequestHead head;
  std::string body;
  std::optional<ChunkedDecoder> chunked;
  bool head_started = false;  // a byte of the current request arrived
  bool peer_done = false;     // the client shut down its sending side
  bool hung_up = false;       // gone while its request was being handled
  bool close_after = false;   // once out is written
  bool drain_after = false;   // ... and read what the client still sends
  std::size_t drained = 0;
  int requests = 0;
};

struct Finished {
  std::uint64_t id;
  std::string head;
  std::string body;
  bool keep_alive;
};

// What is left of the head and the body, up to limit bytes, in one call,
// without joining them.
ssize_t send_rest(const Connection& c, std::size_t limit) {
  iovec parts[2];
  int count = 0;
  if (c.sent < c.out.size())
    parts[count++] = {const_cast<char*>(c.out.data()) + c.sent,
                      c.out.size() - c.sent};
  const std::size_t body_sent =
      c.sent > c.out.size() ? c.sent - c.out.size() : 0;
  if (body_sent < c.out_body.size())
    parts[count++] = {const_cast<char*>(c.out_body.data()) + body_sent,
                      std::min(c.out_body.size() - body_sent, limit)};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<std::size_t>(count);
  return ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
}

std::string peer_address(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
  }
  return text;
}

}  // namespace

struct HttpServer::Impl {
  Impl(App& a, ServerLimits l) : app(a), limits(l) {
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~Impl() {
    for (auto& [id, c] : connections) ::close(c.fd);
    if (listen_fd >= 0) ::close(listen_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  App& app;
  ServerLimits limits;
  util::Logger log = util::get_logger("tarven.api.server");
  int listen_fd = -1;
  int wake_fd = -1;
  int epoll_fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::unordered_map<std::uint64_t, Connection> connections;
  std::unordered_map<std::string, int> per_client;
  std::uint64_t next_id = 2;
  Clock::time_point last_refusal_log{};
  std::mutex finished_mutex;
  std::vector<Finished> finished;
  // Requests that may write project state, taken in arrival order; each
  // project's state lock keeps its writers apart, so checks of different
  // projects run at once.
  WorkQueue writers;
  WorkQueue beside;  // reads, the health probe and the UI's files

  void wake() {
    const std::uint64_t one = 1;
    // Nothing to do when it fails: the counter is already non-zero.
    [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof(one));
  }

  bool serve();
  void accept_all();
  std::uint64_t add_connection(int fd, const std::string& peer, bool counted);
  void refuse_connection(int fd, const std::string& peer);
  void on_event(std::uint64_t id, std::uint32_t events);
  void read_from(std::uint64_t id);
  void advance(std::uint64_t id);
  void dispatch(std::uint64_t id);
  void run(std::uint64_t id, const HttpRequest& request, bool keep_alive,
           bool head_only);
  void take_finished();
  void answer(std::uint64_t id, std::string head, std::string body,
              bool keep_alive);
  void answer_error(std::uint64_t id, int status, const std::string& detail);
  void flush(std::uint64_t id);
  void expect_next_request(std::uint64_t id);
  void expire();
  int next_timeout_ms() const;
  void set_interest(Connection& c, std::uint32_t events);
  void close_connection(std::uint64_t id);
};

void HttpServer::Impl::set_interest(Connection& c, std::uint32_t events) {
  if (c.interest == events) return;
  c.interest = events;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = c.id;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
}

void HttpServer::Impl::close_connection(std::uint64_t id) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, it->second.fd, nullptr);
  ::close(it->second.fd);
  if (it->second.counted) {
    auto count = per_client.find(it->second.peer);
    if (count != per_client.end() && --count->second <= 0)
      per_client.erase(count);
  }
  connections.erase(it);
}

void HttpServer::Impl::refuse_connection(int fd, const std::string& peer) {
  if (static_cast<int>(connections.size()) < limits.max_connections) {
    // Answered like any refused request, so that what the client has sent
    // meanwhile does not turn the answer into a reset; it does not count
    // against its address.
    const std::uint64_t id = add_connection(fd, peer, false);
    answer_error(id, 503, "Too many connections");
  } else {
    // No room even for that: the bare answer, then close.
    const std::string bytes = render_response(
        error_response(503, "Too many connections"), false, false);
    [[maybe_unused]] const auto n =
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
  }
  const auto now = Clock::now();
  if (now - last_refusal_log > std::chrono::seconds(1)) {
    last_refusal_log = now;
    log.warning("Refused a connection from " + peer + ": too many connections");
  }
}

void HttpServer::Impl::accept_all() {
  for (;;) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr),
                             &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: the pending connection stays queued; waiting
        // a moment keeps the loop from spinning on it.
        log.warning("Cannot accept a connection: out of file descriptors");
        ::usleep(10'000);
      }
      return;
    }
    const std::string peer = peer_address(addr);
    const auto count = per_client.find(peer);
    const int held = count == per_client.end() ? 0 : count->second;
    if (static_cast<int>(connections.size()) >= limits.max_connections ||
        held >= limits.connections_per_client) {
      refuse_connection(fd, peer);
      continue;
    }
    add_connection(fd, peer, true);
  }
}

std::uint64_t HttpServer::Impl::add_connection(int fd, const std::string& peer,
                                               bool counted) {
  // Headers and body leave in one write, but a small answer behind a
  // delayed ACK would still wait about 40 ms with Nagle's algorithm.
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  const std::uint64_t id = next_id++;
  Connection& c = connections[id];
  c.id = id;
  c.fd = fd;
  c.peer = peer;
  c.counted = counted;
  c.deadline = Clock::now() + limits.head_timeout;
  if (counted) ++per_client[peer];
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  return id;
}

void HttpServer::Impl::on_event(std::uint64_t id, std::uint32_t events) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& c = it->second;
  if (c.phase == Phase::WAITING) {
    // Gone while its request runs; the answer is dropped when it comes.
    if (events & (EPOLLHUP | EPOLLERR)) {
      c.hung_up = true;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    }
    return;
  }
  if (c.phase == Phase::WRITING) {
    if (events & EPOLLERR) return close_connection(id);
    return flush(id);
  }
  read_from(id);
}

void HttpServer::Impl::read_from(std::uint64_t id) {
  Connection* c = &connections.at(id);
  char buffer[64 * 1024];
  // A few reads per wake-up, so one fast sender does not starve the others.
  for (int round = 0; round < 4 && !c->peer_done; ++round) {
    const ssize_t n = ::recv(c->fd, buffer, sizeof(buffer), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return close_connection(id);
    }
    if (n == 0) {
      c->peer_done = true;
      break;
    }
    if (c->phase == Phase::DRAINING) {
      c->drained += static_cast<std::size_t>(n);
      if (c->drained > limits.max_drain) return close_connection(id);
      continue;
    }
    c->in.append(buffer, static_cast<std::size_t>(n));
    if (c->phase == Phase::BODY)
      c->deadline = Clock::now() + limits.body_timeout;
    if (c->phase == Phase::HEAD && !c->head_started) {
      c->head_started = true;
      // A keep-alive connection was waiting; its new request gets the whole
      // head time from its first byte.
      if (c->requests > 0) c->deadline = Clock::now() + limits.head_timeout;
    }
    if (c->in.size() > limits.max_head + limits.max_body) break;
  }
  if (c->phase == Phase::DRAINING) {
    if (c->peer_done) close_connection(id);
    return;
  }
  advance(id);
  auto it = connections.find(id);
  if (it == connections.end()) return;
  c = &it->second;
  // A client that stopped sending before its request was complete gets no
  // answer: there is nothing to answer. One that sent a whole request and
  // then shut down its side is answered (advance dispatched it).
  if (c->peer_done && (c->phase == Phase::HEAD || c->phase == Phase::BODY))
    close_connection(id);
}

void HttpServer::Impl::advance(std::uint64_t id) {
  Connection& c = connections.at(id);
  if (c.phase == Phase::HEAD) {
    HeadParse parsed = parse_request_head(c.in, limits.max_head);
    if (parsed.error)
      return answer_error(id, parsed.error->status, parsed.error->detail);
    if (!parsed.head) return;
    c.in.erase(0, parsed.consumed);
    c.head = std::move(*parsed.head);
    c.body.clear();
    c.chunked.reset();
    if (c.head.framing == BodyFraming::NONE) return dispatch(id);
    if (c.head.framing == BodyFraming::LENGTH &&
        c.head.content_length > limits.max_body)
      return answer_error(id, 413, "Request body too large");
    if (c.head.framing == BodyFraming::CHUNKED)
      c.chunked.emplace(limits.max_body);
    c.phase = Phase::BODY;
    c.deadline = Clock::now() + limits.body_timeout;
    if (c.head.expect_continue && c.in.empty()) {
      static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      [[maybe_unused]] const auto n =
          ::send(c.fd, go_on.data(), go_on.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
  if (c.phase != Phase::BODY) return;
  if (c.head.framing == BodyFraming::LENGTH) {
    const std::size_t take =
        std::min(c.head.content_length - c.body.size(), c.in.size());
    c.body.append(c.in, 0, take);
    c.in.erase(0, take);
    if (c.body.size() == c.head.content_length) dispatch(id);
    return;
  }
  std::size_t consumed = 0;
  const auto status = c.chunked->feed(c.in, consumed, c.body);
  c.in.erase(0, consumed);
  switch (status) {
    case ChunkedDecoder::Status::DONE:
      return dispatch(id);
    case ChunkedDecoder::Status::TOO_LARGE:
      return answer_error(id, 413, "Request body too large");
    case ChunkedDecoder::Status::MALFORMED:
      return answer_error(id, 400, "Malformed chunked body");
    case ChunkedDecoder::Status::NEED_MORE:
      return;
  }
}

void HttpServer::Impl::dispatch(std::uint64_t id) {
  Connection& c = connections.at(id);
  ++c.requests;
  const bool keep_alive = c.head.keep_alive &&
                          c.requests < limits.max_requests_per_connection &&
                          !stopping;
  const bool head_only = c.head.method == "HEAD";
  HttpRequest request = to_http_request(c.head, std::move(c.body));
  c.body.clear();
  c.chunked.reset();
  c.phase = Phase::WAITING;
  c.deadline = Clock::time_point::max();
  set_interest(c, 0);
  WorkQueue& queue = app.writes_state(request) ? writers : beside;
  queue.push([this, id, keep_alive, head_only, request = std::move(request)] {
    run(id, request, keep_alive, head_only);
  });
}

void HttpServer::Impl::run(std::uint64_t id, const HttpRequest& request,
                           bool keep_alive, bool head_only) {
  HttpResponse response;
  try {
    response = app.handle(request);
  } catch (const std::exception& e) {
    log.error(std::string("Unhandled error: ") + e.what());
    response = error_response(500, "Internal Server Error");
  }
  auto [head, body] =
      render_response_parts(std::move(response), keep_alive, head_only);
  // A check frees tens of MiB on this thread; the C library would keep
  // that memory per thread and the server would grow with every check.
  if (request.path == "/gate/check") ::malloc_trim(0);
  {
    std::lock_guard lock(finished_mutex);
    finished.push_back({id, std::move(head), std::move(body), keep_alive});
  }
  wake();
}

void HttpServer::Impl::take_finished() {
  std::uint64_t counter = 0;
  [[maybe_unused]] const auto n = ::read(wake_fd, &counter, sizeof(counter));
  std::vector<Finished> ready;
  {
    std::lock_guard lock(finished_mutex);
    ready.swap(finished);
  }
  for (auto& f : ready) {
    auto it = connections.find(f.id);
    if (it == connections.end()) continue;
    if (it->second.hung_up) {
      close_connection(f.id);
      continue;
    }
    answer(f.id, std::move(f.head), std::move(f.body), f.keep_alive);
  }
}

void HttpServer::Impl::answer(std::uint64_t id, std::string head,
                              std::string body, bool keep_alive) {
  Connection& c = connections.at(id);
  c.out = std::move(head);
  c.out_body = std::move(body);
  c.sent = 0;
  c.close_after = !keep_alive;
  c.drain_after = false;
  c.phase = Phase::WRITING;
  c.deadline = Clock::now() + limits.write_timeout;
  flush(id);
}

void HttpServer::Impl::answer_error(std::uint64_t id, int status,
                                    const std::string& detail) {
  Connection& c = connections.at(id);
  c.out = render_response(error_response(status, detail), false, false);
  c.out_body.clear();
  c.sent = 0;
  c.close_after = true;
  // The rest of the request was never read: closing now would reset the
  // connection and the client would lose the answer.
  c.drain_after = true;
  c.phase = Phase::WRITING;
  c.deadline = Clock::now() + limits.write_timeout;
  flush(id);
}

void HttpServer::Impl::flush(std::uint64_t id) {
  Connection& c = connections.at(id);
  const std::size_t total = c.out.size() + c.out_body.size();
  // A client that reads as fast as the loop sends never makes the socket
  // full; without a limit a run's tens of MiB would go out in one turn and
  // every other answer, the health probe's too, would wait behind them.
  std::size_t this_turn = 0;
  while (c.sent < total) {
    if (this_turn >= SEND_PER_TURN) return set_interest(c, EPOLLOUT);
    const ssize_t n = send_rest(c, SEND_PER_TURN - this_turn);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
      this_turn += static_cast<std::size_t>(n);
      c.deadline = Clock::now() + limits.write_timeout;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return set_interest(c, EPOLLOUT);
    return close_connection(id);
  }
  c.out.clear();
  c.out.shrink_to_fit();
  if (c.out_body.capacity() >= FREE_BESIDE) {
    // Giving tens of MiB back to the system takes the loop milliseconds;
    // a reader's thread does it instead.
    beside.push([body = std::move(c.out_body)] {});
    c.out_body = std::string();
  }
  c.out_body.clear();
  c.out_body.shrink_to_fit();
  if (c.close_after || stopping) {
    if (!c.drain_after || c.peer_done) return close_connection(id);
    ::shutdown(c.fd, SHUT_WR);
    c.in.clear();
    c.phase = Phase::DRAINING;
    c.deadline = Clock::now() + limits.drain_timeout;
    set_interest(c, EPOLLIN);
    return;
  }
  expect_next_request(id);
}

void HttpServer::Impl::expect_next_request(std::uint64_t id) {
  Connection& c = connections.at(id);
  c.phase = Phase::HEAD;
  c.head_started = !c.in.empty();
  c.deadline = Clock::now() +
               (c.head_started ? limits.head_timeout : limits.idle_timeout);
  set_interest(c, EPOLLIN);
  // A request sent behind the previous one is already buffered, also when
  // the client has shut down its side since.
  if (!c.in.empty()) advance(id);
  const auto it = connections.find(id);
  if (it != connections.end() && it->second.peer_done &&
      (it->second.phase == Phase::HEAD || it->second.phase == Phase::BODY))
    close_connection(id);
}

void HttpServer::Impl::expire() {
  const auto now = Clock::now();
  std::vector<std::uint64_t> due;
  for (const auto& [id, c] : connections)
    if (c.deadline <= now) due.push_back(id);
  for (const std::uint64_t id : due) {
    Connection& c = connections.at(id);
    const bool spoke = c.head_started || !c.in.empty();
    if ((c.phase == Phase::HEAD && spoke) || c.phase == Phase::BODY) {
      // Told why, then closed: a slow client holds no thread, and its
      // socket only until the answer is out and drained.
      answer_error(id, 408, "Request Timeout");
    } else {
      close_connection(id);
    }
  }
}

int HttpServer::Impl::next_timeout_ms() const {
  auto next = Clock::now() + std::chrono::seconds(1);
  for (const auto& [id, c] : connections) next = std::min(next, c.deadline);
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
  return static_cast<int>(std::max<long long>(0, wait.count()) + 1);
}

bool HttpServer::Impl::serve() {
  epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0 || wake_fd < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = LISTEN_ID;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);
  ev.data.u64 = WAKE_ID;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
  // Connections beyond what the descriptor limit leaves room for (the
  // handlers open files too) are refused at once instead of failing later.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
      files.rlim_cur != RLIM_INFINITY) {
    const auto room = static_cast<long long>(files.rlim_cur) - 64;
    limits.max_connections = static_cast<int>(std::max<long long>(
        16, std::min<long long>(limits.max_connections, room)));
  }
  writers.start(std::max(1, limits.writers));
  beside.start(std::max(1, limits.workers));
  running = true;
  bool ok = true;
  std::vector<epoll_event> events(128);
  while (!stopping) {
    const int n =
        ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()),
                     next_timeout_ms());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (int i = 0; i < n && !stopping; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == LISTEN_ID)
        accept_all();
      else if (id == WAKE_ID)
        take_finished();
      else
        on_event(id, events[i].events);
    }
    expire();
  }
  // Requests being handled finish; their answers go nowhere.
  writers.stop_and_join();
  beside.stop_and_join();
  std::vector<std::uint64_t> ids;
  for (const auto& [id, c] : connections) ids.push_back(id);
  for (const auto id : ids) close_connection(id);
  running = false;
  return ok;
}

HttpServer::HttpServer(App& app, ServerLimits limits)
    : impl_(std::make_unique<Impl>(app, limits)) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
  const std::string where = port == 0 ? host : host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(),
                    &hints, &found) != 0)
    throw std::runtime_error("cannot bind to " + where);
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  a->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR only: with SO_REUSEPORT a second server could bind the
    // same port and take some of its connections.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 &&
        ::listen(fd, SOMAXCONN) == 0)
      break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw std::runtime_error("cannot bind to " + where);
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  const int bound_port =
      ntohs(bound.ss_family == AF_INET6
                ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  impl_->listen_fd = fd;
  impl_->app.set_listen_address(host, bound_port);
  return bound_port;
}

bool HttpServer::listen() {
  if (impl_->listen_fd < 0 || impl_->stopping) return false;
  return impl_->serve();
}

void HttpServer::stop() {
  impl_->stopping = true;
  impl_->wake();
}

bool HttpServer::is_running() const { return impl_->running; }

}  // namespace tarven::api
