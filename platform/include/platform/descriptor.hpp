// Open handles of the operating system (a file descriptor here, a HANDLE's value on Windows):
// the one owning wrapper every module uses for files, pipes and sockets, and the plain
// transfers on a handle. Interrupted calls are repeated inside.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace platform {

#if defined(_WIN32)
using NativeHandle = std::intptr_t;
#else
using NativeHandle = int;
#endif
inline constexpr NativeHandle invalid_handle = -1;

// Owns one handle and closes it when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(NativeHandle handle) : handle_(handle) {}
  Descriptor(Descriptor&& other) noexcept : handle_(std::exchange(other.handle_, invalid_handle)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, invalid_handle));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  NativeHandle get() const { return handle_; }
  bool valid() const { return handle_ != invalid_handle; }
  // Gives the handle up (to an event loop or a library that will close it).
  NativeHandle release() { return std::exchange(handle_, invalid_handle); }
  // Closes the held handle, if any, and takes `handle`.
  void reset(NativeHandle handle = invalid_handle);
  // Closes now and returns the OS error code of the close (0 on success): a write error of a
  // file system can surface only here.
  int close();

 private:
  NativeHandle handle_ = invalid_handle;
};

// A failed transfer: a handle that does not block had nothing to give or no room yet
// (`would_block`), or the OS error text. `connection_reset`: the peer went away with bytes of
// ours unread.
struct IoError {
  bool would_block = false;
  bool connection_reset = false;
  std::string text;
};

// Up to `size` bytes; 0 at the end of the stream. Waits as the handle does.
tl::expected<std::size_t, IoError> read_some(NativeHandle handle, char* data, std::size_t size);
// Part of `bytes` (at least one byte unless `bytes` is empty). Waits as the handle does.
tl::expected<std::size_t, IoError> write_some(NativeHandle handle, std::string_view bytes);
// All of `bytes` on a handle that blocks, or the OS error text.
tl::expected<void, std::string> write_all(NativeHandle handle, std::string_view bytes);

enum class Readiness { readable, writable };

// Waits until a transfer in that direction would not block, or until `timeout` passed (a
// negative timeout waits for ever): true when ready, false when the time ran out. An error or a
// hang-up counts as ready: the next transfer reports it.
tl::expected<bool, std::string> wait_ready(NativeHandle handle, Readiness readiness, std::chrono::milliseconds timeout);

// Two connected ends of an anonymous pipe, both kept from spawned programs unless passed on
// explicitly (SpawnOptions::inherited).
struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};
tl::expected<Pipe, std::string> create_pipe();

// Takes over a handle this process was started with by number, kept from the programs it starts
// from now on; the number itself is free afterwards. Fails when the number is not open.
tl::expected<Descriptor, std::string> adopt_inherited(NativeHandle handle);

}  // namespace platform
