// Font families through GDI's EnumFontFamiliesExW: one entry per family and character set, as
// the system lists them; the vertical variants ("@Name") are no families of their own.
#include "platform/fonts.hpp"

#include "system.hpp"

namespace platform {
namespace {

int CALLBACK add_family(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM context) {
  const std::wstring_view name = font->lfFaceName;
  if (!name.empty() && name.front() != L'@')
    reinterpret_cast<std::vector<std::string>*>(context)->push_back(windows::to_utf8(name));
  return 1;
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> installed_font_families() {
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return tl::unexpected(std::string("the screen's device context is unavailable"));
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  std::vector<std::string> families;
  ::EnumFontFamiliesExW(screen, &wanted, &add_family, reinterpret_cast<LPARAM>(&families), 0);
  ::ReleaseDC(nullptr, screen);
  return families;
}

}  // namespace platform
