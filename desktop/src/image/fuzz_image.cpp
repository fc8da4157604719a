// libFuzzer target: arbitrary bytes through the still-image check and, when they pass, the
// thumbnail and a display copy. Nothing may crash, trip a sanitizer or allocate past the
// decode budget (run with -malloc_limit_mb to enforce the latter).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/still_image.hpp"
#include "image/thumbnails.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto inspected = quillet::image::inspect_still_image(bytes);
  if (!inspected) return 0;
  // Keep each run short: the resizers' cost grows with the decoded size, which the inputs
  // control; the sizes themselves are covered by the unit tests.
  if (std::uint64_t{inspected->width} * inspected->height > 1'000'000) return 0;
  (void)quillet::image::encode_thumbnail(inspected->image);
  (void)quillet::image::encode_display_copy(inspected->image, 1024);
  return 0;
}
