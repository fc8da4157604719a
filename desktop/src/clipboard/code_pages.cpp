// Code pages by number through ICU converters, with U+FFFD for bytes that do not decode.
#include "clipboard/code_pages.hpp"

#include <memory>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "platform/locale.hpp"

namespace quillet::clipboard_history {

namespace {

struct CloseConverter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

// Page 0 is replaced by the system's page first. Pages without a fixed name are tried under two
// spellings, so 936 is looked up as "windows-936" and then as "cp936". The result is null if
// neither opens.
Converter open_converter(std::uint32_t code_page) {
  if (code_page == 0) code_page = platform::system_ansi_code_page();
  std::string name;
  switch (code_page) {
    case 65001: name = "UTF-8"; break;
    case 20127: name = "US-ASCII"; break;
    case 28591: name = "ISO-8859-1"; break;
    default: name = "windows-" + std::to_string(code_page);
  }
  UErrorCode error = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &error));
  if (U_FAILURE(error) || !converter) {
    // ICU functions return at once when handed a code that already holds a failure, so the second
    // attempt needs a fresh one.
    error = U_ZERO_ERROR;
    converter.reset(ucnv_open(("cp" + std::to_string(code_page)).c_str(), &error));
    if (U_FAILURE(error)) converter.reset();
  }
  if (converter) {
    static const UChar kReplacement[] = {0xFFFD};
    error = U_ZERO_ERROR;
    ucnv_setSubstString(converter.get(), kReplacement, 1, &error);
  }
  return converter;
}

}  // namespace

std::optional<std::string> decode_code_page(std::uint32_t code_page, std::string_view bytes) {
  Converter converter = open_converter(code_page);
  // Tested before the empty input, so an unknown page gives no value even for no bytes, while a
  // known page gives empty text.
  if (!converter) return std::nullopt;
  if (bytes.empty()) return std::string();
  std::vector<UChar> units(bytes.size() * 2 + 2);
  UErrorCode error = U_ZERO_ERROR;
  const std::int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<std::int32_t>(units.size()),
                                            bytes.data(), static_cast<std::int32_t>(bytes.size()), &error);
  if (U_FAILURE(error) && error != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units. Four units thus reserve 12 bytes, and the resize below cuts the rest.
  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  std::int32_t written = 0;
  error = U_ZERO_ERROR;
  // A lone surrogate has no UTF-8 form and becomes U+FFFD instead of failing the whole text.
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &written, units.data(), length, 0xFFFD,
                     nullptr, &error);
  if (U_FAILURE(error) && error != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<int> code_page_max_char_bytes(std::uint32_t code_page) {
  Converter converter = open_converter(code_page);
  if (!converter) return std::nullopt;
  // Reports only whether a character can take more than one byte: a page with a maximum of three
  // or four also answers 2.
  return ucnv_getMaxCharSize(converter.get()) > 1 ? 2 : 1;
}

}  // namespace quillet::clipboard_history
