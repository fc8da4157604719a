// Descriptors on POSIX: close, read/write with EINTR repeated, poll, pipe2, inherited numbers.
#include "platform/descriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/os_error.hpp"
#include "io_error.hpp"

namespace platform {
namespace {

// Below the descriptors a child is given by number, so that mapping them never collides.
constexpr int first_private_descriptor = 10;

// Supplies owned descriptors and the reads, writes and waits on them, with failures returned as
// values. Pipe ends and adopted descriptors pass through move_high, which lifts them to number 10
// or above with close-on-exec set. Reads and writes repeat after a signal, whereas wait_ready
// returns early so that its caller can recheck the deadline.
int move_high(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, first_private_descriptor);
  // The close may overwrite errno, and callers read it when the result is -1. The old number is
  // closed even if the duplication failed, so the caller never has to.
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

}  // namespace

void Descriptor::reset(NativeHandle handle) {
  // The held descriptor is closed first, so the new handle must not be the same number.
  if (handle_ >= 0) ::close(handle_);
  handle_ = handle;
}

int Descriptor::close() {
  if (handle_ < 0) return 0;
  // The handle is cleared before the result is known, so a failed close is not repeated on a
  // number that may since have been reused.
  const int result = ::close(std::exchange(handle_, invalid_handle));
  return result == 0 ? 0 : errno;
}

tl::expected<std::size_t, IoError> read_some(NativeHandle handle, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(handle, data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return tl::unexpected(io_error(errno));
  }
}

tl::expected<std::size_t, IoError> write_some(NativeHandle handle, std::string_view bytes) {
  for (;;) {
    const ssize_t written = ::write(handle, bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno != EINTR) return tl::unexpected(io_error(errno));
  }
}

tl::expected<void, std::string> write_all(NativeHandle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = write_some(handle, bytes);
    if (!written) return tl::unexpected(std::move(written.error().text));
    // A zero-byte write makes no progress and would keep this loop running forever, so it becomes
    // an I/O error.
    if (*written == 0) return tl::unexpected(base::os_error_text(EIO));
    bytes.remove_prefix(*written);
  }
  return {};
}

tl::expected<bool, std::string> wait_ready(NativeHandle handle, Readiness readiness, std::chrono::milliseconds timeout) {
  const short events = readiness == Readiness::readable ? POLLIN : POLLOUT;
  // Any negative timeout waits without limit. Large ones are capped before the cast: 3,000,000,000
  // ms becomes 2,147,483,647.
  const int wait = timeout.count() < 0 ? -1 : static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX));
  for (;;) {
    pollfd entry{handle, events, 0};
    const int ready = ::poll(&entry, 1, wait);
    // A hang-up or an error also counts as ready, so true means the next call will not block, not
    // that it will succeed.
    if (ready > 0) return true;
    if (ready == 0) return false;
    // An interrupted wait ends early; the caller looks at its deadline and waits again.
    if (errno == EINTR) return false;
    return tl::unexpected(base::last_os_error_text());
  }
}

tl::expected<Pipe, std::string> create_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return tl::unexpected(base::last_os_error_text());
  Pipe pipe;
  pipe.read_end.reset(move_high(ends[0]));
  // The second move may overwrite errno. Both moves come before either check, so that neither raw
  // end is left open when one fails.
  const int read_error = errno;
  pipe.write_end.reset(move_high(ends[1]));
  if (!pipe.read_end.valid()) return tl::unexpected(base::os_error_text(read_error));
  if (!pipe.write_end.valid()) return tl::unexpected(base::last_os_error_text());
  return pipe;
}

tl::expected<Descriptor, std::string> adopt_inherited(NativeHandle handle) {
  if (handle < 0 || ::fcntl(handle, F_GETFD) == -1) return tl::unexpected(base::os_error_text(EBADF));
  // The inherited number is closed by the move; only the returned descriptor may be used
  // afterwards.
  Descriptor adopted(move_high(handle));
  if (!adopted.valid()) return tl::unexpected(base::last_os_error_text());
  return adopted;
}

}  // namespace platform
