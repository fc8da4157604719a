// Termination signals through a self-pipe: the handler only writes the signal number (write(2)
// is async-signal-safe); a thread reads it and calls the program back.
#include "platform/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/os_error.hpp"
#include "base/try.hpp"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kStop = 0;

std::atomic<int> g_write_fd{-1};

extern "C" void on_termination_signal(int signal_number) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal_number);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct TerminationWatch::Impl {
  int read_fd = -1;
  int write_fd = -1;
  std::thread thread;
};

tl::expected<std::unique_ptr<TerminationWatch>, std::string> TerminationWatch::start(
    std::function<void(int)> on_request) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(base::last_os_error_text());
  // A full pipe drops a repeated signal rather than blocking the handler.
  (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  int expected = -1;
  if (!g_write_fd.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return base::fail("a termination watch is already running");
  }
  auto impl = std::make_unique<Impl>();
  impl->read_fd = fds[0];
  impl->write_fd = fds[1];
  const int read_fd = fds[0];
  impl->thread = std::thread([read_fd, on_request = std::move(on_request)] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(read_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kStop) return;
      on_request(static_cast<int>(byte));
    }
  });
  struct sigaction action {};
  action.sa_handler = &on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kSignals) (void)::sigaction(signal_number, &action, nullptr);
  return std::unique_ptr<TerminationWatch>(new TerminationWatch(std::move(impl)));
}

TerminationWatch::TerminationWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminationWatch::~TerminationWatch() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kSignals) (void)::sigaction(signal_number, &action, nullptr);
  g_write_fd.store(-1);
  // The stop byte must arrive even when the pipe is full of signals, so wait for room.
  const int flags = ::fcntl(impl_->write_fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(impl_->write_fd, F_SETFL, flags & ~O_NONBLOCK);
  for (;;) {
    const ssize_t n = ::write(impl_->write_fd, &kStop, 1);
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->read_fd);
  // The write end stays open: a handler that read the descriptor just before it was withdrawn
  // may still write to it, and a reused descriptor number would take that byte.
}

}  // namespace platform
