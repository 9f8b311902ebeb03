// The server over real loopback connections: body limits on every framing,
// answers that reach the client, slow and half-closing clients, and the
// health probe beside a long request.

#include "api/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/routes.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tarven::api {
namespace {
using namespace std::chrono_literals;

// A blocking loopback client from a chosen source address (127.0.0.0/8 is
// all loopback, so 127.0.0.2 is another client address).
class RawClient {
 public:
  explicit RawClient(int port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected_ =
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  }
  ~RawClient() { ::close(fd_); }

  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n =
          ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the server closes, or until timeout; reset() tells
  // whether the connection was reset instead of closed.
  std::string read_until_closed(std::chrono::milliseconds timeout = 10s) {
    return read_while([](const std::string&) { return true; }, timeout);
  }
  // One answer: its head and a body of its Content-Length.
  std::string read_answer(std::chrono::milliseconds timeout = 10s) {
    return read_while(
        [](const std::string& got) {
          const auto end = got.find("\r\n\r\n");
          if (end == std::string::npos) return true;
          const auto at = got.find("Content-Length: ");
          const std::size_t length =
              at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
          return got.size() < end + 4 + length;
        },
        timeout);
  }
  bool reset() const { return reset_; }
  bool connected() const { return connected_; }

 private:
  template <typename More>
  std::string read_while(More more, std::chrono::milliseconds timeout) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (more(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n < 0) reset_ = errno == ECONNRESET;
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool reset_ = false;
};

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits = {}) {
    util::log_silence(true);
    app_ = std::make_unique<App>(
        AppOptions{.allowed_origins = default_allowed_origins()});
    register_routes(app_->router());
    // A request that holds the API's turn until the test lets it go.
    app_->router().add("POST", "/gate/hold", [this](const HttpRequest&) {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return json_response(200, Json::object());
    });
    // An answer of several MiB, each byte telling its place, so that a
    // piece sent twice or skipped between the server's turns shows.
    big_.assign(9 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < big_.size(); ++i)
      big_[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    app_->router().add(
        "GET", "/gate/big",
        [this](const HttpRequest&) {
          return HttpResponse{.status = 200, .body = big_};
        },
        {}, READS_ONLY);
    server_ = std::make_unique<HttpServer>(*app_, limits);
    port_ = server_->bind("127.0.0.1", 0);
    serving_ = std::thread([this] { server_->listen(); });
  }
  ~ServerTest() override {
    release();
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
    util::log_silence(false);
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  static std::string get(const std::string& path,
                         const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  }

  std::unique_ptr<App> app_;
  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::string big_;
};

std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof(size), "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(ServerTest, BodiesAreLimitedAndRefusalsReachTheClient) {
  start();
  const std::string post =
      "POST /gate/check HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\n";
  const std::string big(4 * MAX_REQUEST_BODY, 'x');
  const std::string small = R"({"project_root": ""})";
  struct Case {
    std::string name, request, status, body;
  };
  const Case cases[] = {
      // Chunked bodies once passed any limit and were stored whole.
      {"chunked, too large",
       post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(big, 64 * 1024),
       "HTTP/1.1 413 Payload Too Large",
       R"({"detail":"Request body too large"})"},
      {"chunked, one huge chunk",
       post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\nxx",
       "HTTP/1.1 413 Payload Too Large",
       R"({"detail":"Request body too large"})"},
      {"chunked, within the limit",
       post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(small, 7),
       "HTTP/1.1 400 Bad Request", R"({"detail":"project_root is required"})"},
      // Sent in full without waiting for 100 Continue: was a reset.
      {"length, sent in full",
       post + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       "HTTP/1.1 413 Payload Too Large",
       R"({"detail":"Request body too large"})"},
      {"length, waiting for 100 Continue",
       post + "Expect: 100-continue\r\nContent-Length: 99999999\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large",
       R"({"detail":"Request body too large"})"},
      {"malformed chunk", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request", R"({"detail":"Malformed chunked body"})"},
      {"both framings",
       post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request", R"({"detail":"Bad Request"})"},
      {"unknown coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented",
       R"({"detail":"Transfer-Encoding not supported"})"},
      {"head too large",
       get("/gate/health", "X-Big: " + std::string(70'000, 'h') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large",
       R"({"detail":"Request Header Fields Too Large"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    std::thread sender([&] { client.send(c.request); });
    const std::string answer = client.read_answer();
    sender.join();
    EXPECT_FALSE(client.reset());
    EXPECT_EQ(c.status, status_line(answer));
    EXPECT_EQ(c.body, body_of(answer));
  }
}

TEST_F(ServerTest, AnswersAClientThatShutsDownItsSendingSide) {
  start();
  RawClient client(port_);
  client.send(get("/gate/health") + get("/gate/health"));  // two, pipelined
  client.shut_write();
  const std::string answers = client.read_until_closed();
  EXPECT_FALSE(client.reset());
  const std::string one = "HTTP/1.1 200 OK\r\n";
  ASSERT_EQ(0u, answers.find(one));
  EXPECT_NE(std::string::npos, answers.find(one, 1)) << answers;
  EXPECT_EQ(R"({"status":"ok","version":"0.4.0"})",
            answers.substr(answers.size() - 33));

  // An incomplete request followed by the shutdown is simply closed.
  RawClient partial(port_);
  partial.send("GET /gate/health HTTP/1.1\r\nHost: 127");
  partial.shut_write();
  EXPECT_EQ("", partial.read_until_closed());
}

TEST_F(ServerTest, SlowClientsAreCutOffAndLimitedPerAddress) {
  ServerLimits limits;
  limits.head_timeout = 1500ms;
  limits.connections_per_client = 32;
  start(limits);
  // 33 clients from one address, each sending its head a line at a time.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 33; ++i) {
    slow.push_back(std::make_unique<RawClient>(port_, "127.0.0.2"));
    slow.back()->send("GET /gate/health HTTP/1.1\r\n");
  }
  // The 33rd is over the address's limit and told so.
  const std::string refused = slow.back()->read_until_closed(5s);
  EXPECT_EQ("HTTP/1.1 503 Service Unavailable", status_line(refused));
  EXPECT_EQ(R"({"detail":"Too many connections"})", body_of(refused));
  slow.pop_back();
  for (auto& client : slow) client->send("X-Trickle: 1\r\n");

  // Meanwhile a normal client is answered at once, as often as it asks.
  for (int i = 0; i < 3; ++i) {
    RawClient normal(port_);
    normal.send(get("/gate/health", "Connection: close\r\n"));
    EXPECT_EQ("HTTP/1.1 200 OK", status_line(normal.read_until_closed(5s)));
  }
  // However slowly they keep sending, their heads run out of time.
  for (auto& client : slow) {
    client->send("X-Trickle: 2\r\n");
    const std::string cut = client->read_until_closed(5s);
    EXPECT_EQ("HTTP/1.1 408 Request Timeout", status_line(cut));
  }
}

TEST_F(ServerTest, ReadsAndHealthAnswerWhileAWriterRuns) {
  start();
  RawClient holder(port_);
  holder.send(
      "POST /gate/hold HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
      "0\r\n\r\n");
  wait_until_held();
  // Neither a read-only API route nor the health probe waits for a writer.
  RawClient reader(port_);
  reader.send(get("/gate/history"));
  RawClient probe(port_);
  probe.send(get("/gate/health"));
  EXPECT_EQ("HTTP/1.1 400 Bad Request", status_line(reader.read_answer(5s)));
  EXPECT_EQ("HTTP/1.1 200 OK", status_line(probe.read_answer(5s)));
  release();
  EXPECT_EQ("HTTP/1.1 200 OK", status_line(holder.read_answer()));
}

TEST_F(ServerTest, LargeAnswersArriveWholeAndLeaveRoomForOthers) {
  start();
  RawClient reader(port_);
  reader.send(get("/gate/big"));
  // The reader takes nothing yet; its answer waits and others do not.
  RawClient probe(port_);
  probe.send(get("/gate/health"));
  EXPECT_EQ("HTTP/1.1 200 OK", status_line(probe.read_answer(5s)));
  for (int round = 0; round < 2; ++round) {
    // The second on the same connection, after the first one's was freed.
    if (round > 0) reader.send(get("/gate/big"));
    const std::string answer = reader.read_answer();
    EXPECT_EQ("HTTP/1.1 200 OK", status_line(answer));
    EXPECT_TRUE(body_of(answer) == big_) << "answer " << round;
  }
}

TEST_F(ServerTest, StopsWhileClientsStayConnected) {
  start();
  RawClient idle(port_);
  idle.send(get("/gate/health"));
  EXPECT_EQ("HTTP/1.1 200 OK", status_line(idle.read_answer()));
  RawClient silent(port_);
  server_->stop();
  serving_.join();
  EXPECT_FALSE(server_->is_running());
}

}  // namespace
}  // namespace tarven::api
