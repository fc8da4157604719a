// Single instance: the first copy of the program for a data root and profile listens on a
// private local socket (its lock makes it the first); a later copy hands its arguments and
// working directory to it and ends before its own setup. The first copy's callback runs on
// its UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "framework/app.hpp"
#include "platform/local_socket.hpp"
#include "platform/runtime_profile.hpp"

namespace quillet {

// What a later start hands the first copy.
struct LaterStart {
  std::vector<std::string> arguments;  // without the program name
  std::string working_directory;
};

// The endpoint of this user's copy for the data root and profile.
tl::expected<platform::LocalEndpoint, std::string> instance_socket_path(
    const std::filesystem::path& data_root, platform::RuntimeProfile profile,
    const platform::IdentitySource& identity = platform::system_identity());

// The message of a later start, and its reading: a fixed head, then the working directory
// and each argument, each ended by a NUL byte. Nothing for a malformed message.
std::string encode_later_start(const LaterStart& start);
std::optional<LaterStart> decode_later_start(std::string_view message);

// Serves the socket until the executor stops: each start that a peer of our user and log-on
// session reports reaches `on_start` (on the executor). Takes the listener along.
asio::awaitable<void> serve_later_starts(platform::LocalSocketListener listener,
                                         std::function<void(LaterStart)> on_start,
                                         const platform::IdentitySource& identity = platform::system_identity());

// Hands `start` to the copy listening on `endpoint`; fails when none answers as ours.
tl::expected<void, platform::LocalConnectError> forward_later_start(
    const platform::LocalEndpoint& endpoint, const LaterStart& start,
    const platform::IdentitySource& identity = platform::system_identity());

using SecondInstanceCallback =
    std::function<void(const framework::AppHandle&, const std::vector<std::string>&, const std::string&)>;

// The framework plugin. On start it becomes the first copy (serving on `executor`) or, when
// another copy serves the socket, forwards `start` to it and ends the application with status
// 0 before setup. Without a usable socket the program runs on as if it were the first.
framework::Plugin single_instance_plugin(platform::LocalEndpoint endpoint, LaterStart start,
                                         asio::any_io_executor executor, SecondInstanceCallback callback);

}  // namespace quillet
