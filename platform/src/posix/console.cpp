// Standard streams on POSIX; the line reader waits on standard input and a stop pipe together,
// so that dropping it never hangs on a read.
#include "platform/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/os_error.hpp"

namespace platform {

NativeHandle standard_input() { return STDIN_FILENO; }

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

struct InputLines::Impl {
  int stop_read = -1;
  int stop_write = -1;
  std::thread thread;
};

namespace {

void read_lines(int stop_read, const std::function<void(const std::string&)>& on_line) {
  std::string pending;
  bool overlong = false;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_read, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        if (pending.size() < InputLines::kMaxLine) {
          pending.push_back(buffer[i]);
        } else {
          overlong = true;
        }
        continue;
      }
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      if (!overlong) on_line(pending);
      pending.clear();
      overlong = false;
    }
  }
}

}  // namespace

tl::expected<std::unique_ptr<InputLines>, std::string> InputLines::start(
    std::function<void(const std::string&)> on_line) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(base::last_os_error_text());
  auto impl = std::make_unique<Impl>();
  impl->stop_read = fds[0];
  impl->stop_write = fds[1];
  impl->thread = std::thread([stop = fds[0], on_line = std::move(on_line)] { read_lines(stop, on_line); });
  return std::unique_ptr<InputLines>(new InputLines(std::move(impl)));
}

InputLines::InputLines(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InputLines::~InputLines() {
  const char stop = 0;
  while (::write(impl_->stop_write, &stop, 1) < 0 && errno == EINTR) {
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->stop_read);
  ::close(impl_->stop_write);
}

}  // namespace platform
