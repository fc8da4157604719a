// The owner of a loopback TCP socket on Linux: one exact query to the kernel's socket diagnostics
// (netlink), and the socket tables in /proc where that is not available. Reading the tables
// walks every socket of the machine, milliseconds with a few thousand of them.
#include "platform/tcp_peer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/files.hpp"
#include "platform/descriptor.hpp"
#include "user_ids.hpp"

namespace platform {
namespace detail {
namespace {

bool parse_hex(std::string_view text, std::uint32_t& out) {
  if (text.empty() || text.size() > 8) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" (or its 32-digit IPv6 form) into an IPv4 endpoint.
std::optional<Ipv4Endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  std::uint32_t port = 0;
  if (!parse_hex(text.substr(colon + 1), port) || port > 0xffff) return std::nullopt;
  // The kernel prints each 32-bit word of the address as the host reads it.
  std::array<std::uint32_t, 4> words{};
  std::size_t count = 0;
  if (address.size() == 8) {
    count = 1;
  } else if (address.size() == 32) {
    count = 4;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!parse_hex(address.substr(i * 8, 8), words[i])) return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), words.data(), count * 4);
  Ipv4Endpoint out;
  out.port = static_cast<std::uint16_t>(port);
  if (count == 1) {
    std::memcpy(out.address.data(), bytes.data(), 4);
    return out;
  }
  constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), mapped.data(), mapped.size()) != 0) return std::nullopt;
  std::memcpy(out.address.data(), bytes.data() + 12, 4);
  return out;
}

// The whitespace-separated fields of one row.
std::size_t split_fields(std::string_view line, std::array<std::string_view, 8>& fields) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < fields.size()) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const auto end = std::min(line.find(' ', at), line.size());
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  return count;
}

}  // namespace

std::optional<UserId> find_tcp_socket_owner(std::string_view table, const Ipv4Endpoint& local,
                                           const Ipv4Endpoint& remote) {
  // Row: "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...".
  while (!table.empty()) {
    const auto newline = table.find('\n');
    const std::string_view line = table.substr(0, newline);
    table = newline == std::string_view::npos ? std::string_view() : table.substr(newline + 1);
    std::array<std::string_view, 8> fields;
    if (split_fields(line, fields) < 8) continue;
    const auto row_local = parse_endpoint(fields[1]);
    const auto row_remote = parse_endpoint(fields[2]);
    if (!row_local || !row_remote || *row_local != local || *row_remote != remote) continue;
    std::uint32_t uid = 0;
    const auto [end, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (error != std::errc() || end != fields[7].data() + fields[7].size()) return std::nullopt;
    return user_id_of(static_cast<uid_t>(uid));
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

enum class Lookup { found, missing, unavailable };

// Asks the kernel for the one socket at `local` connected to `remote`, of an IPv4 or (mapped
// address) IPv6 family.
Lookup diag_lookup(int family, const Ipv4Endpoint& local, const Ipv4Endpoint& remote, uid_t& owner) {
  const Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return Lookup::unavailable;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  auto& id = message.request.id;
  id.idiag_sport = htons(local.port);
  id.idiag_dport = htons(remote.port);
  const auto put = [family](__be32* into, const Ipv4Endpoint& endpoint) {
    if (family == AF_INET) {
      std::memcpy(into, endpoint.address.data(), 4);
      return;
    }
    const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, endpoint.address[0],
                                     endpoint.address[1], endpoint.address[2], endpoint.address[3]};
    std::memcpy(into, mapped, sizeof mapped);
  };
  put(id.idiag_src, local);
  put(id.idiag_dst, remote);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Lookup::unavailable;
  }
  alignas(nlmsghdr) char reply[8192];
  ssize_t got = -1;
  do {
    got = ::recv(fd.get(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Lookup::unavailable;
  auto length = static_cast<std::size_t>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      return error->error == -ENOENT ? Lookup::missing : Lookup::unavailable;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    owner = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
    return Lookup::found;
  }
  return Lookup::unavailable;
}

}  // namespace

tl::expected<std::optional<UserId>, std::string> tcp_socket_owner(const Ipv4Endpoint& local, const Ipv4Endpoint& remote) {
  uid_t owner = 0;
  const auto v4 = diag_lookup(AF_INET, local, remote, owner);
  if (v4 == Lookup::found) return user_id_of(owner);
  if (v4 == Lookup::missing) {
    // A dual-stack client socket connected to 127.0.0.1 is an IPv6 one.
    const auto v6 = diag_lookup(AF_INET6, local, remote, owner);
    if (v6 == Lookup::found) return user_id_of(owner);
    if (v6 == Lookup::missing) return std::optional<UserId>();
  }
  auto table = read_file("/proc/net/tcp");
  if (!table) return tl::unexpected(table.error());
  if (auto owner = detail::find_tcp_socket_owner(*table, local, remote)) return owner;
  // A dual-stack client socket connected to 127.0.0.1 is listed among the IPv6 ones.
  auto table6 = read_file("/proc/net/tcp6");
  if (!table6) return std::optional<UserId>();
  return detail::find_tcp_socket_owner(*table6, local, remote);
}

}  // namespace platform
