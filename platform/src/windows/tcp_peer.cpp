// The owner of a loopback TCP socket on Windows: the process owning the connection in the
// system's extended TCP table, and the user of that process's token. Wine's table names no
// owning process (0), so there the host kernel's own table says whose socket it is.
#include "platform/tcp_peer.hpp"

#include <winsock2.h>
#include <windows.h>

#include <iphlpapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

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

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The whitespace-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const auto end = std::min(line.find_first_of(" \t", at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

// The line of `text` that starts with `key`.
std::string_view line_of(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    if (line.starts_with(key)) return line;
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  return {};
}

// Under Wine: the Unix owner of the socket in the kernel's table, ours when it is the uid of
// this very process; another user's uid names someone else. Nothing when no row matches.
std::optional<UserId> wine_socket_owner(const Ipv4Endpoint& local, const Ipv4Endpoint& remote) {
  auto table = read_file(path_from_utf8("Z:\\proc\\net\\tcp"));
  auto status = read_file(path_from_utf8("Z:\\proc\\self\\status"));
  if (!table || !status) return std::nullopt;
  // "Uid:" real, effective, …: the effective one owns the sockets we make.
  const auto uids = fields_of(line_of(*status, "Uid:"));
  if (uids.size() < 3) return std::nullopt;
  const std::string_view own = uids[2];
  // The kernel prints each address as the host reads its 32-bit word, the port in hex.
  const auto text = [](const Ipv4Endpoint& endpoint) {
    std::uint32_t word = 0;
    std::memcpy(&word, endpoint.address.data(), 4);
    char out[16];
    std::snprintf(out, sizeof out, "%08X:%04X", static_cast<unsigned>(word), static_cast<unsigned>(endpoint.port));
    return std::string(out);
  };
  const std::string want = text(local) + " " + text(remote) + " ";
  std::string_view rest = *table;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    const auto at = line.find(want);
    if (at == std::string_view::npos) continue;
    // Row: "sl local rem st tx:rx tr:when retrnsmt uid ...": the uid is the eighth field.
    const auto fields = fields_of(line);
    if (fields.size() < 8) return std::nullopt;
    const std::string_view uid = fields[7];
    if (uid == own) return current_user();
    return UserId("unix:" + std::string(uid));
  }
  return std::nullopt;
}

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
    if (row.dwOwningPid == 0 && under_wine()) return wine_socket_owner(local, remote);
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
