// The owner of a loopback TCP socket on Windows: the process owning the connection in the
// system's extended TCP table, and the user of that process's token.
#include "platform/tcp_peer.hpp"

#include <winsock2.h>
#include <windows.h>

#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "system.hpp"

namespace platform {
namespace {

DWORD address_of(const Ipv4Endpoint& endpoint) {
  DWORD address = 0;
  std::memcpy(&address, endpoint.address.data(), sizeof address);  // the table keeps network order
  return address;
}

// The table keeps the port in network order in the low 16 bits.
DWORD port_of(const Ipv4Endpoint& endpoint) { return htons(endpoint.port); }

}  // namespace

tl::expected<std::optional<UserId>, std::string> tcp_socket_owner(const Ipv4Endpoint& local,
                                                                  const Ipv4Endpoint& remote) {
  std::vector<unsigned char> buffer(16 * 1024);
  DWORD result = NO_ERROR;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    result = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(size + 4096);  // connections may come between the two calls
  }
  if (result != NO_ERROR) return windows::os_error(result);
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwLocalAddr != address_of(local) || (row.dwLocalPort & 0xffff) != port_of(local) ||
        row.dwRemoteAddr != address_of(remote) || (row.dwRemotePort & 0xffff) != port_of(remote)) {
      continue;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid);
    // A process that has ended since, or one we may not look into: nobody we know.
    if (process == nullptr) return std::optional<UserId>();
    HANDLE token = nullptr;
    const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token) != FALSE;
    CloseHandle(process);
    if (!opened) return std::optional<UserId>();
    auto sid = windows::token_user(token);
    CloseHandle(token);
    if (!sid) return tl::unexpected(sid.error());
    auto text = windows::sid_text(sid->get());
    if (!text) return tl::unexpected(text.error());
    return std::optional<UserId>(UserId(std::move(*text)));
  }
  return std::optional<UserId>();
}

}  // namespace platform
