// libFuzzer over the RTF reader and writer: any input finishes within the limits, and a
// document read back from its own RTF has the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clipboard/rich_text.hpp"

namespace rt = quillet::clipboard_history::rich_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = "{\\rtf1 " + std::string(reinterpret_cast<const char*>(data), size);
  const auto document = rt::read_rtf(input);
  if (!document) return 0;
  if (document->length > rt::kTextLimit) __builtin_trap();
  const auto again = rt::read_rtf(rt::write_rtf(*document));
  if (!again || rt::plain_units(*again) != rt::plain_units(*document)) __builtin_trap();
  return 0;
}
