// Records declared the way the program's record families declare theirs, and the case tables
// that read them, for the json tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/shared_enums.hpp"

namespace jt {

struct Failure {
  std::string category;
  std::string message;
};
// The unnamed json::Tag<Failure> parameter only selects the overload. Failure is a template
// argument of the tag, so argument-dependent lookup finds this function in jt from an unqualified
// call inside the library. It therefore has to stay in the namespace of its type.
inline auto json_form(json::Tag<Failure>) {
  return json::record<Failure>("Failure", json::member("category", &Failure::category),
                               json::member("message", &Failure::message));
}

// Required, free value (null allowed) and optional members.
struct Outcome {
  std::string state;
  json::Value data;
  // Read and written through Failure's own form above, so a change to that form also changes the
  // texts expected for Outcome.
  std::optional<Failure> error;
};
inline auto json_form(json::Tag<Outcome>) {
  return json::record<Outcome>("Outcome", json::member("state", &Outcome::state), json::member("data", &Outcome::data),
                               json::member("error", &Outcome::error));
}

// Integer widths, doubles and defaults.
struct Numbers {
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  // Same C++ type as u64, so the type alone cannot tell the two apart. The form below marks this
  // one with as<json::Usize>().
  std::uint64_t usize = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  double f64 = 0;
};
inline auto json_form(json::Tag<Numbers>) {
  return json::record<Numbers>(
      "Numbers", json::member("u32", &Numbers::u32).or_default(), json::member("u64", &Numbers::u64).or_default(),
      json::member("usize", &Numbers::usize).as<json::Usize>().or_default(),
      json::member("i32", &Numbers::i32).or_default(), json::member("i64", &Numbers::i64).or_default(),
      json::member("u8", &Numbers::u8).or_default(), json::member("u16", &Numbers::u16).or_default(),
      json::member("f64", &Numbers::f64).or_default());
}

// Two required members, then defaulted and optional-defaulted ones (like Appearance).
struct Look {
  // The initialisers here are not the defaults of the form: size starts at 0 here, but its form
  // default is 24. A result of 0 where the input had no size would mean the form default was not
  // applied.
  std::uint32_t version = 0;
  json::Theme theme = json::Theme::system;
  std::uint32_t size = 0;
  std::optional<std::string> color;
  std::vector<std::string> fonts;
  std::optional<std::string> warning;
};
// Handed to or_default as a function pointer, since a vector default has to be built at run time.
// A call returns a fresh vector.
inline std::vector<std::string> default_fonts() { return {"a", "b"}; }
inline auto json_form(json::Tag<Look>) {
  return json::record<Look>("Look", json::member("version", &Look::version), json::member("theme", &Look::theme),
                            json::member("size", &Look::size).or_default(24u),
                            json::member("color", &Look::color).or_default(),
                            json::member("fonts", &Look::fonts).or_default(&default_fonts),
                            json::member("warning", &Look::warning).or_default().omit_when_absent());
}

// Lenient, every member from the record's default value (like Settings).
struct Prefs {
  bool automatic = false;
  std::uint64_t last_check = 0;
  json::Edge edge = json::Edge::top;
};
// Each value differs from the matching initialiser in Prefs (true against false, 7 against 0,
// right against top), so a test can see which source filled a missing member. The values are
// positional and must follow the field order of Prefs.
inline Prefs default_prefs() { return {true, 7, json::Edge::right}; }
// No member has an or_default of its own; defaults_from supplies the whole record. The key
// "lastCheck" is spelled differently from the field last_check.
inline auto json_form(json::Tag<Prefs>) {
  return json::record<Prefs>("Prefs", json::member("automatic", &Prefs::automatic),
                             json::member("lastCheck", &Prefs::last_check), json::member("edge", &Prefs::edge))
      .lenient()
      .defaults_from(&default_prefs);
}

// Lenient, object form only (like Response).
struct Envelope {
  std::uint32_t protocol = 0;
  std::string state;
  std::optional<Failure> error;
};
inline auto json_form(json::Tag<Envelope>) {
  return json::record<Envelope>("Envelope", json::member("protocol", &Envelope::protocol),
                                json::member("state", &Envelope::state), json::member("error", &Envelope::error))
      .lenient()
      .object_only();
}

// One member.
struct Single {
  std::string id;
};
inline auto json_form(json::Tag<Single>) { return json::record<Single>("Single", json::member("id", &Single::id)); }

// No members.
struct Empty {};
inline auto json_form(json::Tag<Empty>) { return json::record<Empty>("Empty"); }

// Internally tagged by "type".
namespace op {
// An alternative without data still needs its own type, so that the variant can hold it and the
// form can name it.
struct Hello {};
struct List {
  std::string scope;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
};
struct Read {
  std::string id;
  std::string scope;
};
struct Open {
  std::string id;
};
struct Dock {
  json::Edge edge = json::Edge::top;
  std::optional<json::Edge> snap;
};
}  // namespace op
// A distinct type rather than an alias, so that json_form can be overloaded for it in jt. The
// inherited constructors let an op::Read or another alternative convert straight to an Operation.
// A default-constructed Operation holds op::Hello, the first alternative.
struct Operation : std::variant<op::Hello, op::List, op::Read, op::Open, op::Dock> {
  using variant::variant;
};
inline auto json_form(json::Tag<Operation>) {
  using namespace op;
  // The entries follow the order of the alternatives in the base std::variant; keep both lists in
  // step when adding one. The scope of Read has the default "all" while the scope of List has
  // none, so the same key is covered both with and without a default.
  return json::tagged<Operation>(
      "Operation", "type", json::variant<Hello>("hello", "Hello"),
      json::variant<List>("list", "List", json::member("scope", &List::scope), json::member("offset", &List::offset),
                          json::member("limit", &List::limit)),
      json::variant<Read>("read", "Read", json::member("id", &Read::id),
                          json::member("scope", &Read::scope).or_default("all")),
      json::variant<Open>("open", "Open", json::member("id", &Open::id)),
      json::variant<Dock>("dock", "Dock", json::member("edge", &Dock::edge), json::member("snap", &Dock::snap)));
}

// Tagged by "kind", lenient.
namespace change {
struct Reorder {
  std::vector<std::string> ids;
};
struct Undo {};
}  // namespace change
// Same construction as Operation: default construction gives a Reorder with no ids.
struct Change : std::variant<change::Reorder, change::Undo> {
  using variant::variant;
};
inline auto json_form(json::Tag<Change>) {
  return json::tagged<Change>("Change", "kind",
                              json::variant<change::Reorder>("reorder", "Reorder",
                                                             json::member("ids", &change::Reorder::ids)),
                              json::variant<change::Undo>("undo", "Undo"))
      .lenient();
}

// Adjacently tagged by "kind" and "value".
enum class IconKind { builtin, animated, emoji, asset, library };
// The names stand in the order of the enumerators, builtin first and library last. A new
// enumerator needs its name at the same place in this list.
constexpr auto json_form(json::Tag<IconKind>) {
  return json::unit_enum<IconKind>("IconKind", "builtin", "animated", "emoji", "asset", "library");
}
// The value is a plain string whatever the kind is, so this is a struct of two fields and not a
// variant.
struct Icon {
  IconKind kind = IconKind::builtin;
  std::string value;
};
inline auto json_form(json::Tag<Icon>) {
  return json::adjacent<Icon>("Icon", "kind", "value", &Icon::kind, &Icon::value);
}

// A request-like envelope holding tagged and adjacently tagged members.
struct Request {
  std::uint32_t protocol = 0;
  Operation operation;
  std::optional<Icon> icon;
};
// Nests the other forms: operation goes through the tagged form and icon through the adjacent one,
// so failures deep inside a request can be tested too.
inline auto json_form(json::Tag<Request>) {
  return json::record<Request>("Request", json::member("protocol", &Request::protocol),
                               json::member("operation", &Request::operation),
                               json::member("icon", &Request::icon).or_default());
}

}  // namespace jt

namespace jt {

// "ok " + the written form, or the failure text.
template <class T>
std::string text(std::string_view input) {
  // On success the record is written out again, so a case compares the normalised form and not the
  // input: defaults that were filled in become visible. The error text is returned without a
  // prefix.
  auto r = json::read_text<T>(input);
  return r ? "ok " + json::to_json(*r) : r.error();
}

// The same through a parsed value (the command-argument reader).
template <class T>
std::string value(std::string_view input) {
  // Two stages can fail here. The "parse: " prefix marks text that is not valid JSON, while a
  // failure of the typed read comes back bare.
  auto v = json::parse(input);
  if (!v) return "parse: " + v.error();
  auto r = json::read_value<T>(*v);
  return r ? "ok " + json::to_json(*r) : r.error();
}

// The expected text is compared whole, so for a success it must include the leading "ok ".
struct Case {
  std::string input;
  std::string expected;
};

// Each case through the text reader, or through the value reader.
template <class T>
void text_cases(const std::vector<Case>& cases) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing case. The
  // streamed input tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(text<T>(c.input), c.expected) << "text: " << c.input;
}
template <class T>
void value_cases(const std::vector<Case>& cases) {
  // Kept apart from text_cases because the two readers can word a failure differently, for example
  // in the "parse: " prefix that value() adds.
  for (const auto& c : cases) EXPECT_EQ(value<T>(c.input), c.expected) << "value: " << c.input;
}

}  // namespace jt
