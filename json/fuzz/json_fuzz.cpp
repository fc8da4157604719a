// libFuzzer target for the text reader: no input may crash it or trip a sanitizer, every failure
// is one positioned text, and read -> write -> read is stable, for free values and for records
// of every declaration kind (both reader kinds).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/arguments.hpp"
#include "json/codec.hpp"
#include "test_records.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Text-reader failures end with " at line L column C" (the text before may quote anything).
void positioned(const std::string& error) {
  const auto at = error.rfind(" at line ");
  require(at != std::string::npos);
  std::size_t i = at + 9;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < error.size() && error[i] >= '0' && error[i] <= '9') ++i;
    return i > from;
  };
  require(digits());
  require(error.compare(i, 8, " column ") == 0);
  i += 8;
  require(digits() && i == error.size());
}

// A record read from text is written, read again and written to the same text.
template <class T>
void text_round_trip(std::string_view text) {
  auto first = json::read_text<T>(text);
  if (!first) {
    positioned(first.error());
    return;
  }
  const std::string written = json::to_json(*first);
  auto second = json::read_text<T>(written);
  require(second.has_value());
  require(json::to_json(*second) == written);
}

// The same through a parsed value, as a command argument would be.
template <class T>
void value_round_trip(const json::Value& v) {
  auto first = json::read_value<T>(v);
  if (!first) return;
  const std::string written = json::to_json(*first);
  auto parsed = json::parse(written);
  require(parsed.has_value());
  auto second = json::read_value<T>(*parsed);
  require(second.has_value());
  require(json::to_json(*second) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = json::parse(text);
  if (value) {
    const std::string written = json::to_text(*value);
    auto again = json::parse(written);
    require(again.has_value());
    require(*again == *value);
    require(json::to_text(*again) == written);

    value_round_trip<jt::Request>(*value);
    value_round_trip<jt::Outcome>(*value);
    value_round_trip<jt::Look>(*value);
    value_round_trip<jt::Prefs>(*value);
    value_round_trip<jt::Operation>(*value);
    value_round_trip<jt::Icon>(*value);
    value_round_trip<jt::Numbers>(*value);
    (void)json::Arguments("fuzz", *value).get<jt::Operation>("operation");
  } else {
    positioned(value.error());
  }

  text_round_trip<jt::Request>(text);
  text_round_trip<jt::Outcome>(text);
  text_round_trip<jt::Look>(text);
  text_round_trip<jt::Prefs>(text);
  text_round_trip<jt::Envelope>(text);
  text_round_trip<jt::Operation>(text);
  text_round_trip<jt::Change>(text);
  text_round_trip<jt::Icon>(text);
  text_round_trip<jt::Numbers>(text);
  text_round_trip<json::Edge>(text);
  text_round_trip<std::vector<std::string>>(text);
  return 0;
}
