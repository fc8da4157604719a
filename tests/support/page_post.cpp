// A page's command posts over loopback, with the window's token, Host and Origin.
#include "support/page_post.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <regex>

namespace quillet::test_support {

// Finds a window's port and token in the program's output and posts commands to it through a plain
// blocking socket, building the HTTP request and cutting up the answer by hand. The PageAddress
// found by page_address() is what post_command() takes: the port goes into the connection, the
// token into a header. The label becomes part of a regular expression, so characters special there
// keep that meaning.
PageAddress page_address(const std::string& output, const std::string& label) {
  const std::regex line("webview " + label + R"( http://127\.0\.0\.1:(\d+)/\S*#token=([0-9a-f]{64}))");
  std::smatch match;
  if (!std::regex_search(output, match, line)) return {};
  return PageAddress{std::stoi(match[1]), match[2]};
}

PostAnswer post_command(const PageAddress& page, const std::string& command, const std::string& body, bool binary) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(page.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  const std::string host = "127.0.0.1:" + std::to_string(page.port);
  std::string request = "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                        "\r\nX-Quillet-Window-Token: " + page.token + "\r\nContent-Type: " +
                        (binary ? "application/octet-stream" : "application/json") +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    // send() may take only part of the request, so the loop goes on from what was sent;
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  char buffer[65536];
  // The request's "Connection: close" lets the end of the stream mark the end of the answer.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  PostAnswer answer;
  // In "HTTP/1.1 200 OK" the code starts at index 9.
  if (response.size() > 12) answer.status = std::stoi(response.substr(9, 3));
  const std::size_t head_end = response.find("\r\n\r\n");
  if (head_end != std::string::npos) answer.body = response.substr(head_end + 4);
  return answer;
}

}  // namespace quillet::test_support
