// Emoji acceptance for the legacy icon copy. ICU's RGI_Emoji string property lists the
// fully-qualified emoji sequences; a value written without its variation selector (the red
// heart U+2764 alone, a keycap without U+FE0F) is accepted when adding U+FE0F after the first
// character makes it one of them. A lone component (skin tone, hair style), which ICU counts as
// a basic emoji, and any text around an emoji are refused.
#include "storage/legacy_emoji.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/utf8.hpp"

namespace quillet::storage {

namespace {

constexpr std::size_t kMaxEmojiBytes = 128;

bool is_rgi_emoji(const icu::UnicodeString& text) {
  return u_stringHasBinaryProperty(text.getBuffer(), text.length(), UCHAR_RGI_EMOJI) != 0;
}

bool is_lone_component(const icu::UnicodeString& text) {
  if (text.countChar32() != 1) return false;
  const UChar32 c = text.char32At(0);
  return u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) || (c >= 0x1F9B0 && c <= 0x1F9B3);
}

}  // namespace

bool is_acceptable_emoji_icon(std::string_view value) {
  if (value.empty() || value.size() > kMaxEmojiBytes) return false;
  if (!base::is_valid_utf8(value)) return false;
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
  if (is_lone_component(text)) return false;
  if (is_rgi_emoji(text)) return true;
  if (text.indexOf(static_cast<UChar>(0xFE0F)) >= 0) return false;
  icu::UnicodeString qualified(text);
  qualified.insert(text.moveIndex32(0, 1), static_cast<UChar>(0xFE0F));
  return is_rgi_emoji(qualified);
}

}  // namespace quillet::storage
