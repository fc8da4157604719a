// The standard streams of a console program: standard input as a handle, whether a stream
// shows on a terminal, and UTF-8 text written so that a terminal shows it.
#pragma once

#include <cstdio>
#include <string_view>

#include "platform/descriptor.hpp"

namespace platform {

// Not owned: the process keeps it open.
NativeHandle standard_input();

bool is_terminal(std::FILE* stream);

// Writes UTF-8 text and flushes the stream: to a Windows console as its characters
// (WriteConsoleW), elsewhere (a pipe, a file, a POSIX terminal) as the bytes. False when the
// write failed.
bool write_text(std::FILE* stream, std::string_view utf8);

}  // namespace platform
