// The clipboard's file-list block.
#include "platform/clipboard.hpp"

#include "base/utf8.hpp"

#include <utility>

namespace platform {

// Turns lists of names into one run of UTF-16 bytes, each name ended by a zero unit, and keeps one
// process-wide picture converter. The UTF-8 entry point converts the names and hands them to the
// UTF-16 one. Until set_picture_to_png fills the converter slot, picture_to_png gives nullopt.
std::string file_list_block(const std::vector<std::u16string>& names) {
  std::string block;
  auto unit = [&block](char16_t u) {
    // Low byte first, whatever the machine's own order.
    block.push_back(static_cast<char>(u & 0xFF));
    block.push_back(static_cast<char>(u >> 8));
  };
  for (const auto& name : names) {
    for (const char16_t u : name) unit(u);
    unit(0);
  }
  // "a" gives 61 00 00 00, and no names give no bytes.
  return block;
}

std::string file_list_block_utf8(const std::vector<std::string>& names) {
  std::vector<std::u16string> units;
  units.reserve(names.size());
  for (const auto& name : names) units.push_back(base::utf8_to_utf16(name));
  return file_list_block(units);
}

namespace {
PictureToPng& picture_converter() {
  static PictureToPng convert;
  return convert;
}
}  // namespace

void set_picture_to_png(PictureToPng convert) { picture_converter() = std::move(convert); }

std::optional<std::string> picture_to_png(std::string_view encoded) {
  if (!picture_converter()) return std::nullopt;
  return picture_converter()(encoded);
}

bool converts_pictures() { return static_cast<bool>(picture_converter()); }

}  // namespace platform
