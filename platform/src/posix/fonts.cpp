// Font families through fontconfig: every font's first (default-language) family name.
#include "platform/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace platform {
namespace {

struct ConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

}  // namespace

tl::expected<std::vector<std::string>, std::string> installed_font_families() {
  // A configuration of our own: the library's global one is not safe to share between threads
  // that may also be initialising it.
  std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
  if (!config) return tl::unexpected(std::string("fontconfig configuration unavailable"));
  std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr)));
  if (!pattern || !objects) return tl::unexpected(std::string("fontconfig out of memory"));
  std::unique_ptr<FcFontSet, FontSetDeleter> fonts(FcFontList(config.get(), pattern.get(), objects.get()));
  if (!fonts) return tl::unexpected(std::string("fontconfig font list unavailable"));

  std::vector<std::string> families;
  families.reserve(static_cast<std::size_t>(fonts->nfont));
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr) {
      families.emplace_back(reinterpret_cast<const char*>(family));
    }
  }
  return families;
}

}  // namespace platform
