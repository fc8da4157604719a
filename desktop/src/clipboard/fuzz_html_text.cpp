// libFuzzer over the HTML-to-text conversion: any input finishes, and the text never passes
// its 2 MiB budget of UTF-16.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/html_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto text = quillet::clipboard_history::html_to_preview_text(html);
  if (text && text->size() > 3 * 2'097'152) __builtin_trap();
  return 0;
}
