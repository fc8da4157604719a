// Bounded input reading. The size check comes before the UTF-8 check, and the limit counts the
// bytes as read, byte-order marks included.
#include "input.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace cli {
namespace {

// The length test in the loop below compares whole three-byte marks, so a cut-off mark at the end
// of the input cannot match.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t read_chunk = 65'536;

}  // namespace

tl::expected<std::string, std::string> read_input_descriptor(platform::NativeHandle input, std::size_t limit) {
  std::string bytes;
  // One byte past the limit tells an input that fits exactly from one that is too long: with limit
  // 10, ten bytes and an end pass, while an eleventh fails the size check.
  const std::size_t wanted = limit + 1;
  while (bytes.size() < wanted) {
    const std::size_t start = bytes.size();
    bytes.resize(start + std::min(read_chunk, wanted - start));
    auto got = platform::read_some(input, bytes.data() + start, bytes.size() - start);
    // Must run before the error is examined: it drops the unfilled tail, so after a would-block
    // the next round starts right behind the real data.
    bytes.resize(start + got.value_or(0));
    if (!got) {
      if (!got.error().would_block) return tl::unexpected(std::move(got.error().text));
      // A non-blocking stream: wait until it has more.
      QUILLET_TRY(platform::wait_ready(input, platform::Readiness::readable, std::chrono::milliseconds(-1)));
      continue;
    }
    if (*got == 0) break;
  }
  if (bytes.size() > limit) return base::fail(input_too_large_text);
  if (!base::is_valid_utf8(bytes)) return base::fail(input_not_utf8_text);
  // Counts bytes, not marks: two marks before "hi" give 6, and the rest starts at offset 6.
  std::size_t marks = 0;
  while (std::string_view(bytes).substr(marks, byte_order_mark.size()) == byte_order_mark) marks += byte_order_mark.size();
  if (marks != 0) return bytes.substr(marks);
  return bytes;
}

tl::expected<std::string, std::string> read_input_text(Input input, std::size_t limit) {
  if (input.text) {
    // Given text gets the size check alone; marks stay in it.
    if (input.text->size() > limit) return base::fail(input_too_large_text);
    return std::move(*input.text);
  }
  if (!input.file) return read_input_descriptor(platform::standard_input(), limit);
  // The local keeps the handle owned here until the read has finished.
  auto file = QUILLET_TRY(platform::open_for_reading(*input.file));
  return read_input_descriptor(file.get(), limit);
}

}  // namespace cli
