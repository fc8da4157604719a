// The bridge under hostile local peers, over real sockets: clients that never read, idle
// sockets by the hundred, another user's programs and malformed requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "bridge_fixture.hpp"

namespace framework {
namespace {

using namespace bridge_testing;

class BridgePeersTest : public BridgeTest {
 protected:
  void SetUp() override {
    // Each client socket here is a descriptor, and so is its server end.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    start({.write_timeout = std::chrono::seconds(5), .clock = &clock_});
  }

  std::unique_ptr<tcp::socket> connect_raw(std::optional<int> receive_buffer = std::nullopt) {
    auto socket = std::make_unique<tcp::socket>(io_);
    socket->open(tcp::v4());
    if (receive_buffer) socket->set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    socket->connect({asio::ip::make_address("127.0.0.1"), bridge_->port()});
    return socket;
  }

  // Sends `bytes` on a fresh connection; the statuses of the answers until the server closes.
  std::vector<unsigned> exchange(const std::string& bytes) {
    auto socket = connect_raw();
    beast::error_code ec;
    asio::write(*socket, asio::buffer(bytes), ec);
    if (ec) ADD_FAILURE() << ec.message();
    std::vector<unsigned> statuses;
    beast::flat_buffer buffer;
    for (;;) {
      http::response<http::string_body> res;
      http::read(*socket, buffer, res, ec);
      if (ec) break;
      statuses.push_back(res.result_int());
      if (!res.keep_alive()) {
        char byte;
        socket->read_some(asio::buffer(&byte, 1), ec);
        if (!ec) statuses.push_back(0);  // it should have closed
        break;
      }
    }
    return statuses;
  }

  std::string get(std::string_view target, std::string_view extra = {}) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host() + "\r\n" + std::string(extra) + "\r\n";
  }

  base::ManualClock clock_;
  asio::io_context io_;
};

TEST_F(BridgePeersTest, NeverReadingClientsAndIdleSocketsLeaveRoomForThePages) {
  // Idle sockets by the hundred: the oldest make room for the newest, and the page gets in.
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 500; ++i) idle.push_back(connect_raw());
  EXPECT_EQ(call("echo", "{}").status, 200u);

  // Clients that pipeline requests for a large script and never read their answers: each
  // stalls on its first answers once the socket buffers are full.
  std::string requests;
  for (int i = 0; i < 200; ++i) requests += get("/assets/big.css");
  std::vector<std::unique_ptr<tcp::socket>> greedy;
  for (int i = 0; i < 256; ++i) {
    greedy.push_back(connect_raw(4096));
    asio::write(*greedy.back(), asio::buffer(requests));
  }
  // Once their writes have made no progress for the write timeout, their slots are free again.
  Answer answer;
  for (int round = 0; round < 100 && answer.status != 200; ++round) {
    clock_.advance(std::chrono::seconds(6));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = call("echo", "{}");
  }
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "{}");
}

TEST_F(BridgePeersTest, PeerOfAnotherUserIsClosedBeforeAnyByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(bridge_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = get("/index.html");

  // Only system calls after fork: 0 = no byte came back.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) ::_exit(4);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(5);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char byte = 0;
    ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(exchange(get("/index.html", "Connection: close\r\n")), std::vector<unsigned>{200});
}

TEST_F(BridgePeersTest, MalformedHeadersAreAnsweredAndClosed) {
  const std::string many_fields = [] {
    std::string out;
    for (int i = 0; i < 100; ++i) out += "X-F" + std::to_string(i) + ": v\r\n";
    return out;
  }();
  const struct {
    const char* what;
    std::string request;
    unsigned status;
  } cases[] = {
      {"two Host fields", get("/index.html", "Host: evil.example\r\n"), 400},
      {"the same Host twice", get("/index.html", "Host: " + host() + "\r\n"), 400},
      {"a Content-Length that is no number", get("/index.html", "Content-Length: 1x\r\n"), 400},
      {"two Content-Length fields", get("/index.html", "Content-Length: 0\r\nContent-Length: 0\r\n"), 400},
      {"a Content-Length list", get("/index.html", "Content-Length: 0, 0\r\n"), 400},
      {"a long target", get("/index.html?" + std::string(9000, 'q')), 414},
      {"a target past the header limit", get("/index.html?" + std::string(20000, 'q')), 414},
      {"too many fields", get("/index.html", many_fields), 431},
      {"a field past the header limit", get("/index.html", "X-Big: " + std::string(20000, 'b') + "\r\n"), 431},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.request), std::vector<unsigned>{c.status}) << c.what;
  EXPECT_TRUE(seen().empty());
}

TEST_F(BridgePeersTest, BodyOfAGetIsDroppedNotTakenForTheNextRequest) {
  const std::string hidden = get("/nothing-here");
  const std::string bytes = get("/index.html", "Content-Length: " + std::to_string(hidden.size()) + "\r\n") + hidden +
                            get("/index.html", "Connection: close\r\n");
  EXPECT_EQ(exchange(bytes), (std::vector<unsigned>{200, 200}));
}

}  // namespace
}  // namespace framework

