// CF_HTML header offsets and the BMP file header in front of a CF_DIB block.
#include "clipboard/fragments.hpp"

#include <cstdint>
#include <optional>

#include "base/try.hpp"
#include "base/utf8.hpp"

namespace quillet::clipboard_history {

namespace {

// Extracts usable content from two clipboard blocks: the fragment of a CF_HTML block, and a whole
// BMP file built from a CF_DIB block. For HTML, find_offset looks through the text header line by
// line and parse_u64 reads the number, and the offsets found are then applied to the block itself.
// For a bitmap, read_u32_le reads the header fields once their presence is checked, and put_u32
// writes the file header. The functions share no state, and failures come back as message texts.
constexpr std::size_t kHeaderWindow = 4096;

std::string_view trim_ascii(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
    // still fits, and a 6 gives nullopt.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> find_offset(std::string_view header, std::string_view key) {
  std::size_t start = 0;
  // After a final newline start equals the size, which find and substr accept; the empty last line
  // then ends the loop.
  while (start <= header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(start, end - start);
    if (line.ends_with('\r') && end < header.size()) line.remove_suffix(1);
    if (line.starts_with(key)) {
      // The key must begin the line in exactly this case. A line whose number cannot be read is
      // passed over, so a later one may still supply it.
      if (auto value = parse_u64(trim_ascii(line.substr(key.size())))) return value;
    }
    if (end == header.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

// Needs at + 4 <= bytes.size(), which the caller must check. The cast through uint8_t keeps a byte
// such as 0xFF from being sign-extended over the higher bits.
std::uint32_t read_u32_le(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

tl::expected<std::string, std::string> extract_html_fragment(std::string_view block) {
  // The lossy copy serves only for finding the numbers: replacing bad bytes can change its length,
  // so offsets are never applied to it.
  const std::string header = base::utf8_lossy(block.substr(0, kHeaderWindow));
  const auto start = find_offset(header, "StartFragment:");
  const auto end = find_offset(header, "EndFragment:");
  // With start <= end <= size, the subtraction below cannot wrap and substr cannot throw. Equal
  // offsets give an empty fragment.
  if (!start || !end || *end < *start || *end > block.size()) return base::fail(kHtmlInvalidText);
  const std::string_view fragment = block.substr(*start, *end - *start);
  if (!base::is_valid_utf8(fragment)) return base::fail(kHtmlEncodingText);
  return std::string(fragment);
}

tl::expected<std::string, std::string> decode_dib_screenshot(std::string block, std::size_t max_file_size) {
  if (block.size() < 4) return base::fail(kDibIncompleteText);
  const std::uint32_t header_size = read_u32_le(block, 0);
  // Having the whole header, at least 40 bytes, is what allows the fixed reads up to byte 35
  // below.
  if ((header_size != 40 && header_size != 108 && header_size != 124) || block.size() < header_size) {
    return base::fail(kDibUnsupportedText);
  }
  const std::uint32_t bits = static_cast<std::uint8_t>(block[14]) | static_cast<std::uint8_t>(block[15]) << 8;
  const std::uint32_t compression = read_u32_le(block, 16);
  if ((compression != 0 && compression != 3) ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    return base::fail(kDibUnsupportedText);
  }
  const std::uint64_t file_size = static_cast<std::uint64_t>(block.size()) + 14;
  if (file_size > max_file_size) return base::fail(kDibTooLargeText);
  const std::uint32_t colors_used = read_u32_le(block, 32);
  // Zero colours means a full palette up to 8 bits, so 8 bits give 256 entries; above that it
  // means none.
  const std::uint64_t palette = colors_used != 0 || bits > 8 ? colors_used : (std::uint64_t{1} << bits);
  // The three colour masks, 12 bytes, follow a 40-byte header but lie inside the longer ones. An
  // 8-bit image with a full palette starts at 14 + 40 + 4 * 256 = 1078. The sum is 64-bit because
  // the colour count comes from the block and may be huge.
  const std::uint64_t offset = 14 + std::uint64_t{header_size} + (header_size == 40 && compression == 3 ? 12 : 0) +
                               4 * palette;
  // At least one byte must remain after the palette for the pixels.
  if (offset >= file_size) return base::fail(kDibTooLargeText);
  std::string file;
  file.reserve(static_cast<std::size_t>(file_size));
  file.append("BM");
  put_u32(file, static_cast<std::uint32_t>(file_size));
  // Reserved bytes; with them the header has the 14 bytes counted above.
  file.append(4, '\0');
  put_u32(file, static_cast<std::uint32_t>(offset));
  file.append(block);
  return file;
}

}  // namespace quillet::clipboard_history
