// Bounded input reading. The size check comes before the UTF-8 check, and the limit counts the
// bytes as read, byte-order marks included.
#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace cli {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t read_chunk = 65'536;

// Closes the file on every way out.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

tl::expected<std::string, std::string> read_input_descriptor(int fd, std::size_t limit) {
  std::string bytes;
  const std::size_t wanted = limit + 1;
  while (bytes.size() < wanted) {
    const std::size_t start = bytes.size();
    bytes.resize(start + std::min(read_chunk, wanted - start));
    const ssize_t got = ::read(fd, bytes.data() + start, bytes.size() - start);
    if (got < 0) {
      const int error = errno;
      bytes.resize(start);
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        // A non-blocking stream: wait until it has more.
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR) return tl::unexpected(base::last_os_error_text());
        continue;
      }
      return tl::unexpected(base::os_error_text(error));
    }
    bytes.resize(start + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (bytes.size() > limit) return tl::unexpected(std::string(input_too_large_text));
  if (!base::is_valid_utf8(bytes)) return tl::unexpected(std::string(input_not_utf8_text));
  std::size_t marks = 0;
  while (std::string_view(bytes).substr(marks, byte_order_mark.size()) == byte_order_mark) marks += byte_order_mark.size();
  if (marks != 0) return bytes.substr(marks);
  return bytes;
}

tl::expected<std::string, std::string> read_input_text(Input input, std::size_t limit) {
  if (input.text) {
    if (input.text->size() > limit) return tl::unexpected(std::string(input_too_large_text));
    return std::move(*input.text);
  }
  if (!input.file) return read_input_descriptor(STDIN_FILENO, limit);
  OpenFile file{::open(input.file->c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return tl::unexpected(base::last_os_error_text());
  return read_input_descriptor(file.fd, limit);
}

}  // namespace cli
