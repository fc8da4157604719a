// Who is on the other end of a loopback TCP connection: the user owning the peer's socket.
// Linux reads the kernel's socket table (/proc/net/tcp, /proc/net/tcp6); the Windows form is
// the owning process of the TCP connection (the extended TCP table) and that process's user.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/identity.hpp"

namespace platform {

struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{};  // in network order: 127.0.0.1 is {127, 0, 0, 1}
  std::uint16_t port = 0;
  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// The user owning the socket of this machine bound at `local` and connected to `remote`;
// nothing when no such socket exists (any more). An error when the table cannot be read.
tl::expected<std::optional<UserId>, std::string> tcp_socket_owner(const Ipv4Endpoint& local, const Ipv4Endpoint& remote);

namespace detail {
// The owner in one socket table's text, as this machine's kernel writes it (addresses as the
// hex of the raw 32-bit words; IPv6 rows count only as IPv4-mapped addresses).
std::optional<UserId> find_tcp_socket_owner(std::string_view table, const Ipv4Endpoint& local,
                                           const Ipv4Endpoint& remote);
}  // namespace detail

}  // namespace platform
