// libFuzzer: arbitrary bytes as the stream of one agent connection. The host's frame reader
// takes at most two requests from it, as a connection does, and each request goes through the
// host's checks and receipts; the answer is encoded as it would be sent. A stream that ends,
// a bad frame or a bad body must end the reading, never crash or hang it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent_host/connection.hpp"
#include "agent/frame_asio.hpp"
#include "agent/limits.hpp"
#include "agent/protocol.hpp"

namespace {

using quillet::agent_host::Agent;

// An instance id the fuzzer can find in its inputs (request ids must start with it).
constexpr const char* kInstance = "00000000-0000-4000-8000-000000000000";

base::ManualClock& fuzz_clock() {
  static base::ManualClock clock(1'700'000'000'000);
  return clock;
}

Agent& fuzz_agent() {
  static Agent agent(kInstance, fuzz_clock());
  return agent;
}

asio::awaitable<void> feed(agent::PipeSocket& peer, const std::string& bytes) {
  boost::system::error_code ignored;
  co_await asio::async_write(peer, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ignored));
  peer.shutdown(asio::socket_base::shutdown_send, ignored);
}

asio::awaitable<void> serve(agent::PipeSocket& host) {
  Agent& agent = fuzz_agent();
  const std::function<json::Value()> hello = [] { return agent::hello_capabilities("automation", false); };
  for (int read = 0; read < agent::max_requests_per_connection; ++read) {
    auto request = co_await agent::async_read_request(host);
    if (!request) break;
    quillet::agent_host::CheckedRequest checked = quillet::agent_host::check_agent_request(agent, *request, hello);
    agent::Outcome outcome = checked.answer ? *checked.answer : agent::outcome_with_data("saved", nullptr);
    if (checked.takes_receipt) (*agent.receipts.lock())->complete_receipt(request->request_id, outcome);
    const agent::Response response = agent::new_agent_response(*request, agent.instance_id, std::move(outcome));
    const std::string body = agent::encode_response_body(response);
    if (body.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  asio::io_context io;
  agent::PipeSocket host(io);
  agent::PipeSocket peer(io);
  asio::local::connect_pair(host, peer);
  asio::co_spawn(io, feed(peer, bytes), asio::detached);
  asio::co_spawn(io, serve(host), asio::detached);
  io.run();
  // Receipts expire with their requests; move on so the cache does not stay full for good.
  fuzz_clock().advance(std::chrono::milliseconds(1000));
  return 0;
}
