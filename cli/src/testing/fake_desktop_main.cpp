// A stand-in for the desktop program in end-to-end tests of the client. Started as "quillet"
// beside a copy of quillet-cli, it holds the host lock, notes each start in
// <data root>/launches.txt, its pid in host.pid and its socket in socket.path, comes up after a short pause (so other
// clients meet a starting program), then answers the hello and one request per connection
// until it has been idle for ten seconds.
#include <fstream>
#include <thread>

#include "agent/pipe.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testing/fake_host.hpp"

int main(int argc, char** argv) {
  auto local = platform::local_app_data();
  if (!local) return 1;
  auto place = cli::test_support::host_place(*local);
  if (!place) return 1;
  auto host_lock = agent::open_lock_file(place->data_root, "agent-host.lock");
  if (!host_lock) return 3;
  {
    std::ofstream launches(place->data_root / "launches.txt", std::ios::app);
    for (int i = 1; i < argc; ++i) launches << argv[i] << (i + 1 < argc ? " " : "");
    launches << "\n";
    std::ofstream(place->data_root / "host.pid") << platform::current_process_id();
    std::ofstream(place->data_root / "socket.path") << place->endpoint.location().string();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cli::test_support::FakeHost host(
      place->endpoint,
      [](platform::NativeHandle fd) {
        auto hello = cli::test_support::read_request(fd);
        if (!hello) return;
        cli::test_support::send_response(fd, cli::test_support::answer(*hello, "fake-desktop", "read", nullptr));
        auto request = cli::test_support::read_request(fd);
        if (!request) return;
        cli::test_support::send_response(fd, cli::test_support::answer(*request, "fake-desktop", "read",
                                                             json::Object{{"text", "served\n"}}));
      },
      1'000'000, platform::system_identity(), std::chrono::seconds(10));
  return host.listening() ? 0 : 4;
}
