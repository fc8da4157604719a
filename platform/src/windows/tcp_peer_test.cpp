// The owner of a loopback TCP connection from the system's extended TCP table.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/identity.hpp"
#include "platform/tcp_peer.hpp"

namespace platform {
namespace {

// The address bytes stay in network order while the port becomes a host number; tcp_socket_owner
// applies htons to the port itself when it compares rows.
Ipv4Endpoint endpoint_of(const sockaddr_in& address) {
  Ipv4Endpoint out;
  std::memcpy(out.address.data(), &address.sin_addr, 4);
  out.port = ntohs(address.sin_port);
  return out;
}

TEST(TcpPeer, OwnerOfOurOwnLoopbackClientIsUsAndOfAnUnknownPairNobody) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int length = sizeof address;
  // The bind left the port at 0 for the system to choose; this writes the chosen port back, and
  // the connect below needs it.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // No accept is needed: the listen backlog lets the connection complete.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in mine{};
  length = sizeof mine;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length), 0);

  // The client's end goes first as the local side, selecting its row and not the mirrored one of
  // the accepting end.
  const auto owner = tcp_socket_owner(endpoint_of(mine), endpoint_of(address));
  ASSERT_TRUE(owner) << owner.error();
  // Wine's table names no owning process (0) for any row: nobody can be vouched for there.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (wine && !*owner) GTEST_SKIP() << "Wine's extended TCP table names no owning process";
  ASSERT_TRUE(*owner);
  EXPECT_EQ(**owner, current_user());
  Ipv4Endpoint elsewhere = endpoint_of(mine);
  // Picks a port that is sure to differ from the real one: 1, or 2 if the real one is 1.
  elsewhere.port = static_cast<std::uint16_t>(elsewhere.port == 1 ? 2 : 1);
  const auto nobody = tcp_socket_owner(elsewhere, endpoint_of(address));
  ASSERT_TRUE(nobody) << nobody.error();
  // An unmatched pair is a success holding an empty optional, not an error.
  EXPECT_FALSE(*nobody);
  ::closesocket(client);
  ::closesocket(listener);
  WSACleanup();
}

}  // namespace
}  // namespace platform
