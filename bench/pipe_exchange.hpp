// What the agent benchmarks share: one client exchange over the agent pipe, and a median.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/frame.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "base/clock.hpp"

namespace bench {

inline agent::Deadline soon() {
  return {&base::system_clock(), base::system_clock().steady_now() + std::chrono::seconds(5)};
}

// The client side of one exchange; the answer's body, or nothing.
inline std::optional<std::string> round_trip(const platform::LocalEndpoint& socket_path, const std::string& request) {
  auto socket = agent::connect_pipe(socket_path);
  if (!socket) return std::nullopt;
  if (!agent::write_frame(socket->get(), request, agent::request_frame_budget, soon())) return std::nullopt;
  auto answer = agent::read_frame(socket->get(), agent::response_frame_budget, soon());
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace bench
