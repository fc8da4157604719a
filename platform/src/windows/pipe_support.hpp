// What the named pipe's sources share; private to the Windows sources.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/descriptor.hpp"

namespace platform {

inline constexpr DWORD pipe_max_instances = 32;
inline constexpr DWORD pipe_buffer_size = 65536;

std::wstring wide_text(std::string_view text);

// The string form of the user SID of a process's token.
tl::expected<std::string, std::string> process_user_sid(HANDLE process);

// A server instance of the pipe `name` (overlapped, byte stream, local clients only, our user
// alone in its access list), or the system's error code. The first instance fails with
// ERROR_ACCESS_DENIED while any other instance of the name exists.
tl::expected<Descriptor, DWORD> create_pipe_server(const std::wstring& name, bool first_instance);

// Waits for a client on an instance (blocking the calling thread).
tl::expected<Descriptor, DWORD> connect_pipe_instance(HANDLE pipe);

}  // namespace platform
