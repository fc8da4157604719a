// The owner of a loopback TCP socket: the socket table's rows as the kernel writes them, and a
// real connection of this process.
#include "platform/tcp_peer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform {
namespace {

// As a little-endian kernel prints them: 127.0.0.1 is 0100007F.
constexpr std::string_view kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 9267 1\n"
    "   1: 0100007F:1F90 0100007F:D960 01 00000000:00000000 00:00000000 00000000     0        0 9268 1\n"
    "   2: 0100007F:D960 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 9269 1\n"
    "   3: 0100007F:D961 0100007F:1F90 01 00000000:00000000 00:00000000 00000000   abc        0 9270 1\n"
    "   4: 0100007F:D962\n"
    "   5: 0000000000000000FFFF00000100007F:D963 0000000000000000FFFF00000100007F:1F90 01 0:0 0:0 0 65534 0 1\n"
    "   6: 00000000000000000000000001000000:D964 00000000000000000000000001000000:1F90 01 0:0 0:0 0 42 0 1\n";

TEST(TcpPeer, FindsTheOwnerOfTheSocketAtExactlyThatPair) {
  // The table prints ports as plain hexadecimal numbers, 1F90 being 8080, while an address is four
  // bytes read as one little-endian number: 0100007F is 7F 00 00 01 backwards.
  const Ipv4Endpoint server{{127, 0, 0, 1}, 0x1F90};
  const auto peer = [](std::uint16_t port) { return Ipv4Endpoint{{127, 0, 0, 1}, port}; };
  // Rows 1 and 2 of the table are the two ends of one connection with local and remote swapped, so
  // the order of the pair decides between owner 0 and owner 1000. IPv6 addresses are four such
  // words: in row 5 the third is FFFF0000, bytes 00 00 FF FF, which marks a mapped IPv4 address,
  // and the fourth is 127.0.0.1. Row 6 lacks that mark and must not match.
  const struct {
    const char* what;
    Ipv4Endpoint local, remote;
    std::optional<std::string> owner;
  } rows[] = {
      {"the client's socket", peer(0xD960), server, "1000"},
      {"the server's own end of it", server, peer(0xD960), "0"},
      {"an unknown pair", peer(0xD9FF), server, std::nullopt},
      {"a row with a broken uid", peer(0xD961), server, std::nullopt},
      {"a cut-off row", peer(0xD962), server, std::nullopt},
      {"an IPv4-mapped IPv6 row", peer(0xD963), server, "65534"},
      {"a plain IPv6 row (::1) is not 127.0.0.1", peer(0xD964), server, std::nullopt},
      {"another address", Ipv4Endpoint{{127, 0, 0, 2}, 0xD960}, server, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto owner = detail::find_tcp_socket_owner(kTable, row.local, row.remote);
    // A missing owner becomes an empty optional, so found and absent rows go through one
    // comparison.
    EXPECT_EQ(owner ? std::optional(owner->text()) : std::nullopt, row.owner) << row.what;
  }
}

// sin_addr already holds its bytes in network order, so a plain copy gives 127, 0, 0, 1 on any
// machine. The port is a number and has to be turned into host order.
Ipv4Endpoint endpoint_of(const sockaddr_in& address) {
  Ipv4Endpoint out;
  std::memcpy(out.address.data(), &address.sin_addr, 4);
  out.port = ntohs(address.sin_port);
  return out;
}

TEST(TcpPeer, OwnerOfOurOwnLoopbackClientIsUs) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the kernel picks a free one; getsockname below reads it back for the
  // connect.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes the handshake for a listening socket by itself, so the connect below
  // succeeds on this same thread without an accept.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in mine{};
  // getsockname reads the buffer's size from length and overwrites it, so it is set anew before
  // each call.
  length = sizeof mine;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length), 0);

  // Seen from the client, its own end is local and the listener's address is remote. Both sockets
  // stay open until after the lookup, so that the connection is still in the kernel's table.
  const auto owner = tcp_socket_owner(endpoint_of(mine), endpoint_of(address));
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(*owner, UserId(std::to_string(::geteuid())));
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace platform
