// Every size, count and time limit of the agent protocol, its host and its client, in one
// place so that both programs and their tests agree.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace agent {

// Frame bodies, in bytes: each direction has one budget that both ends apply.
inline constexpr std::uint64_t request_frame_budget = 4'194'304;   // 4 MiB
inline constexpr std::uint64_t response_frame_budget = 8'388'608;  // 8 MiB

// Host: requests read on one connection, the time a client has to send each one and to take
// each answer, and the connections served at once.
inline constexpr int max_requests_per_connection = 2;
inline constexpr std::chrono::milliseconds request_read_timeout{35'000};
inline constexpr std::chrono::milliseconds response_write_timeout{5'000};
inline constexpr std::size_t max_concurrent_connections = 16;
// Pending connections the listening socket queues (a named pipe's instance limit).
inline constexpr int pipe_listen_backlog = 32;

// Host: an operation waits this long for the main page to declare its handler (checking at
// this interval), then this long for the page's answer.
inline constexpr std::chrono::milliseconds handler_ready_timeout{15'000};
inline constexpr std::chrono::milliseconds handler_ready_poll_interval{20};
inline constexpr std::chrono::milliseconds live_answer_timeout{25'000};

// A request's expiresAt lies at most this far ahead; it is also the longest a receipt is held.
inline constexpr std::uint64_t retention_ms = 600'000;
// Request ids are 1 to this many bytes of UTF-8.
inline constexpr std::size_t max_request_id_bytes = 128;

// Receipts held at once, and the compact JSON size of one stored outcome.
inline constexpr std::size_t receipt_capacity = 256;
inline constexpr std::size_t receipt_outcome_budget = 32'768;

// Client: the one deadline of a whole run, and the pause between connection attempts.
inline constexpr std::uint64_t request_timeout_ms = 30'000;
inline constexpr std::chrono::milliseconds client_run_timeout{request_timeout_ms};
inline constexpr std::chrono::milliseconds connect_retry_interval{40};

}  // namespace agent
