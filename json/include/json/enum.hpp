// Enumerations: without data (names as strings), internally tagged (a tag member beside the
// variant's members) and adjacently tagged (a tag member and a content member).
//
//   enum class Theme { system, light, dark };           // enumerators in JSON order, from 0
//   constexpr auto json_form(json::Tag<Theme>) {
//     return json::unit_enum<Theme>("Theme", "system", "light", "dark");
//   }
//
//   namespace op { struct Hello {}; struct Read { std::string id; std::string scope; }; }
//   struct Operation : std::variant<op::Hello, op::Read> { using variant::variant; };
//   inline auto json_form(json::Tag<Operation>) {
//     return json::tagged<Operation>("Operation", "type",         // enum name, tag key
//         json::variant<op::Hello>("hello", "Hello"),              // tag, variant name; no
//                                                                  // members: extra keys ignored
//         json::variant<op::Read>("read", "Read",
//             json::member("id", &op::Read::id),
//             json::member("scope", &op::Read::scope).or_default("all")));
//   }                                                  // .lenient() skips undeclared keys
//
//   struct Icon { IconKind kind; std::string value; };  // IconKind: a unit_enum
//   inline auto json_form(json::Tag<Icon>) {
//     return json::adjacent<Icon>("Icon", "kind", "value", &Icon::kind, &Icon::value);
//   }
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace json {

// --- enumerations without data ----------------------------------------------------------------

template <class E, std::size_t N>
struct UnitEnumForm {
  std::string_view name;
  // The position in this array is the enumerator's numeric value: readers cast the index they find
  // straight to the enumeration, and enum_name indexes with the cast enumerator. A name added or
  // moved here must move in the enumeration too.
  std::array<std::string_view, N> names;
};

// N is deduced from the number of names. For "system", "light", "dark" the form holds three names
// and index 1 stands for the enumerator with value 1, so the enumerators must run from 0 without
// gaps.
template <class E, class... S>
constexpr UnitEnumForm<E, sizeof...(S)> unit_enum(std::string_view name, S... names) {
  static_assert(std::is_enum_v<E>);
  return {name, {std::string_view(names)...}};
}

// The JSON name of a declared enumerator ("" when out of range).
template <class E>
std::string_view enum_name(E e) {
  const auto& names = detail::form_of<E>().names;
  // A negative enumerator wraps to a huge size_t, so the single upper bound check below covers
  // both ends of the range.
  const auto i = static_cast<std::size_t>(e);
  return i < names.size() ? names[i] : std::string_view();
}

// --- internally tagged ------------------------------------------------------------------------

template <class Alt, class... Ms>
struct VariantForm {
  using alt_type = Alt;
  std::string_view tag;
  // Used in failure texts only, as in "struct variant Operation::Read"; the JSON carries the tag.
  std::string_view name;
  std::tuple<Ms...> members;
};

// Alt has to be named by the caller, while the member types are deduced. With no members the check
// below folds over an empty pack, which is true, so a variant without data is accepted.
template <class Alt, class... Ms>
constexpr VariantForm<Alt, Ms...> variant(std::string_view tag, std::string_view name, Ms... members) {
  static_assert((std::is_same_v<Alt, typename Ms::record_type> && ...), "every member must belong to the variant");
  return {tag, name, {members...}};
}

// The order of the variants matters only inside this form: the index found for a tag selects the
// tuple element at the same position. The std::variant may list its alternatives in another order,
// since reading and writing match them by type.
template <class E, class... Vs>
struct TaggedForm {
  std::string_view name;
  std::string_view tag_key;
  std::tuple<Vs...> variants;
  // Governs undeclared keys for variants that have members. A variant without members ignores
  // extra keys in the object form whatever this says.
  bool strict = true;

  // Returns a changed copy, so it can be chained onto tagged() in a constant expression.
  constexpr TaggedForm lenient() const {
    TaggedForm f = *this;
    f.strict = false;
    return f;
  }
};

template <class E, class... Vs>
constexpr TaggedForm<E, Vs...> tagged(std::string_view name, std::string_view tag_key, Vs... variants) {
  return {name, tag_key, {variants...}, true};
}

// --- adjacently tagged ------------------------------------------------------------------------

template <class E, class K, class V>
struct AdjacentForm {
  std::string_view name;
  std::string_view tag_key;
  std::string_view content_key;
  // Both pointers refer to members of the same struct, so the kind and the value are stored side
  // by side and nothing here ties one to the other.
  K E::*kind;
  V E::*value;
};

// Every variant carries a value of the same type V; K is the unit enumeration of the variants.
template <class E, class K, class V>
constexpr AdjacentForm<E, K, V> adjacent(std::string_view name, std::string_view tag_key,
                                         std::string_view content_key, K E::*kind, V E::*value) {
  return {name, tag_key, content_key, kind, value};
}

namespace detail {

// Text and tree readers both yield a position in the names, which is cast to the enumerator. On
// failure the function returns before the cast, so out keeps its old value.
template <class E, std::size_t N, class T>
struct FormCodec<UnitEnumForm<E, N>, T> {
  static bool read(TextReader& r, T& out) {
    std::size_t i = 0;
    if (!r.read_unit_enum(form_of<T>().names, i)) return false;
    out = static_cast<T>(i);
    return true;
  }
  static bool read(TreeReader& r, const Value& v, T& out) {
    std::size_t i = 0;
    if (!r.read_unit_enum(v, form_of<T>().names, i)) return false;
    out = static_cast<T>(i);
    return true;
  }
  static void write(std::string& out, const T& v) {
    const std::string_view n = enum_name(v);
    // A value outside the declared names has no JSON name; null keeps the output well formed
    // instead of leaving a key without a value.
    if (n.empty()) {
      out.append("null");
    } else {
      write_string(out, n);
    }
  }
};

// Deduction accepts a class derived from std::variant and binds to its base, so declarations such
// as Operation can be visited and emplaced like a plain std::variant.
template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v) {
  return v;
}
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) {
  return v;
}

// Finds the declaration for an alternative at compile time. For Operation, op::Read gives 1. If a
// type is declared twice the first match wins, so its tag is the one written; the count of
// declarations means "not found", which write() turns into a compile error.
template <class A, class... Vs>
constexpr std::size_t declared_index() {
  constexpr bool same[] = {std::is_same_v<A, typename Vs::alt_type>...};
  for (std::size_t i = 0; i < sizeof...(Vs); ++i) {
    if (same[i]) return i;
  }
  return sizeof...(Vs);
}

// Reads variant `index` from the held members (object form) or values (array form).
template <bool ObjectForm, class E, class Items, class... Vs>
bool read_variant(TreeReader& held, std::size_t index, const Items& items, E& out, const TaggedForm<E, Vs...>& f) {
  bool ok = true;
  // Turns the run-time index into a compile-time tuple position. The comma expression yields true
  // for the matching position even when its read failed, so the fold stops there and ok alone
  // carries the result. The index must be below the number of variants; otherwise nothing is read
  // and ok stays true.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&](const auto& vf) {
      using Alt = typename std::remove_cvref_t<decltype(vf)>::alt_type;
      // Filled apart from out and moved in only after a successful read, so a failure leaves the
      // alternative held by out as it was.
      Alt alt{};
      constexpr bool unit = std::tuple_size_v<decltype(vf.members)> == 0;
      if constexpr (unit) {
        // A variant without members ignores the other keys of the object form.
        if (!ObjectForm && !items.empty())
          return held.fail(invalid_length(items.size(), elements_in_sequence(0)));
      } else {
        // The last flag is false because a variant has no defaults function: each absent member is
        // settled by its own declaration. The array flag is not consulted on this path, since the
        // form was already chosen by the caller.
        const MemberRules rules{Expecting{"struct variant ", f.name, "::", vf.name}, f.strict, true, false};
        if constexpr (ObjectForm) {
          if (!read_object_tree(held, items, alt, vf.members, rules)) return false;
        } else {
          if (!read_array_tree(held, items, alt, vf.members, rules)) return false;
        }
      }
      // Emplacing by type requires Alt to occur exactly once among the alternatives; otherwise
      // this does not compile.
      as_variant(out).template emplace<Alt>(std::move(alt));
      return true;
    };
    (void)((index == I ? (ok = one(std::get<I>(f.variants)), true) : false) || ...);
  }(std::index_sequence_for<Vs...>{});
  return ok;
}

// The tag may stand anywhere in an object, so the other members are collected first and
// interpreted once the variant is known. Both readers end in read_variant, which works on a
// separate held-mode reader whose error text is then handed to the caller's reader.
template <class E, class... Vs, class T>
struct FormCodec<TaggedForm<E, Vs...>, T> {
  static_assert(std::is_same_v<E, T>, "json_form(Tag<T>) must declare T");

  // Built once, on the first call, in declaration order, so the index read_identifier finds here
  // is also the index into the variants tuple.
  static const auto& tags() {
    static const std::array<std::string_view, sizeof...(Vs)> t = std::apply(
        [](const auto&... v) { return std::array<std::string_view, sizeof...(Vs)>{v.tag...}; }, form_of<T>().variants);
    return t;
  }

  static bool read(TextReader& r, T& out) {
    const auto& f = form_of<T>();
    const int c = r.open(Expecting{"internally tagged enum ", f.name}, true, true);
    if (!c) return false;
    std::size_t index = 0;
    bool ok = true;
    // These own their contents, because the text is consumed before the variant is known. Only one
    // of the two is filled, depending on the opening bracket.
    std::vector<Member> members;
    std::vector<Value> values;
    bool first = true;
    bool more = false;
    if (c == '{') {
      bool have_tag = false;
      for (;;) {
        // Leaves the loop in two cases told apart by ok: false after a failure, true when the
        // object has simply ended.
        if (!(ok = r.next_key(first, more)) || !more) break;
        std::string_view k;
        if (!(ok = r.key(k))) break;
        if (k == f.tag_key) {
          if (have_tag) {
            // A second tag fails even when it repeats the same value.
            ok = r.fail(duplicate_field(f.tag_key));
            break;
          }
          have_tag = true;
          if (!(ok = r.colon() && r.read_identifier(tags(), index))) break;
        } else {
          // The key is only a view from the reader, so it is copied before reading goes on.
          std::string name(k);
          Value v;
          if (!(ok = r.colon() && r.read_held(v))) break;
          // Repeated keys are kept in order. read_object_tree later rejects a repeated declared
          // member, which would go unnoticed if they were merged here.
          members.emplace_back(std::move(name), std::move(v));
        }
      }
      // Testing ok first keeps an earlier failure from being replaced by the missing tag.
      if (ok && !have_tag) ok = r.fail(missing_field(f.tag_key));
      if (!r.close_map(ok)) return false;
    } else {
      // In the array form the first element is the tag and the rest are the members in declaration
      // order. For Operation, ["read", "a"] selects index 1 and leaves one value: id becomes "a"
      // and scope falls back to "all".
      ok = r.next_element(first, more);
      if (ok && !more) {
        ok = r.fail(missing_field(f.tag_key));
      } else if (ok) {
        ok = r.read_identifier(tags(), index);
      }
      while (ok) {
        if (!(ok = r.next_element(first, more)) || !more) break;
        Value v;
        if (!(ok = r.read_held(v))) break;
        values.push_back(std::move(v));
      }
      if (!r.close_seq(ok)) return false;
    }
    // Member failures have no place in the text of their own: the enclosing value positions them.
    TreeReader held(TreeReader::Mode::held);
    // The form is a template argument because members and bare values are different item types;
    // both versions are instantiated and the bracket selects one.
    const bool read = c == '{' ? read_variant<true>(held, index, members, out, f)
                               : read_variant<false>(held, index, values, out, f);
    return read || r.fail(held.take_error());
  }

  static bool read(TreeReader& r, const Value& v, T& out) {
    const auto& f = form_of<T>();
    std::size_t index = 0;
    // Starts from the caller's depth so that the nesting guard keeps counting across the switch to
    // a second reader.
    TreeReader held(TreeReader::Mode::held, r.depth());
    if (const Object* o = v.if_object()) {
      // Holds views and pointers into v instead of copies of the subtrees, which is enough because
      // they are used only while this call runs.
      std::vector<HeldMember> members;
      members.reserve(o->size());
      bool have_tag = false;
      for (const Member& m : *o) {
        if (m.first == f.tag_key) {
          if (have_tag) return r.fail(duplicate_field(f.tag_key));
          have_tag = true;
          // The tag is judged as soon as it is met, so an unknown tag is reported before any fault
          // in the members.
          if (!r.read_identifier(m.second, tags(), index)) return false;
        } else {
          members.push_back({m.first, &m.second});
        }
      }
      if (!have_tag) return r.fail(missing_field(f.tag_key));
      return read_variant<true>(held, index, members, out, f) || r.fail(held.take_error());
    }
    if (const Array* a = v.if_array()) {
      // Also guards the size() - 1 below, which would wrap around for an empty array.
      if (a->empty()) return r.fail(missing_field(f.tag_key));
      if (!r.read_identifier(a->front(), tags(), index)) return false;
      std::vector<const Value*> values;
      values.reserve(a->size() - 1);
      for (std::size_t i = 1; i < a->size(); ++i) values.push_back(&(*a)[i]);
      return read_variant<false>(held, index, values, out, f) || r.fail(held.take_error());
    }
    return r.invalid_type(v, Expecting{"internally tagged enum ", f.name});
  }

  // Writes the tag ahead of the members, for example {"type":"read","id":"a","scope":"all"}. A
  // variant that lost its value through an exception makes std::visit throw before anything is
  // appended.
  static void write(std::string& out, const T& v) {
    const auto& f = form_of<T>();
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          constexpr std::size_t I = declared_index<A, Vs...>();
          static_assert(I < sizeof...(Vs), "every alternative needs a json::variant declaration");
          const auto& vf = std::get<I>(f.variants);
          out.push_back('{');
          write_string(out, f.tag_key);
          out.push_back(':');
          write_string(out, vf.tag);
          // Passing false for first puts a comma before each member written, since the tag already
          // stands in the object. Without members no comma appears.
          write_members(out, alt, vf.members, false);
          out.push_back('}');
        },
        as_variant(v));
  }
};

// Text and tree readers share read_object for the object form and supply callbacks for stepping,
// failing and reading. The fields of out are written as they are read, so a failed read can leave
// out partly changed.
template <class E, class K, class V, class T>
struct FormCodec<AdjacentForm<E, K, V>, T> {
  static_assert(std::is_same_v<E, T>, "json_form(Tag<T>) must declare T");
  enum class Field { tag, content, none };

  template <class Fail>
  static bool classify(std::string_view key, Field& field, Fail&& fail) {
    const auto& f = form_of<T>();
    if (key == f.tag_key) {
      field = Field::tag;
    } else if (key == f.content_key) {
      field = Field::content;
    } else {
      // Any other key is a failure; this form has no lenient option. For Icon the expected text is
      // "kind" or "value", quotes included.
      std::string expecting = "\"";
      expecting.append(f.tag_key).append("\" or \"").append(f.content_key).append("\"");
      return fail(invalid_value(describe_string(key), expecting));
    }
    return true;
  }

  // Shared by both readers: the keys in the order met (tag and content in either order).
  template <class Next, class Fail, class ReadKind, class ReadValue, class ReadHeld>
  static bool read_object(Next&& next, Fail&& fail, ReadKind&& read_kind, ReadValue&& read_value, ReadHeld&& hold) {
    const auto& f = form_of<T>();
    // Field::none after a call to next means the object ended, so a successful next has three
    // outcomes and each is handled in turn.
    Field a = Field::none;
    if (!next(a)) return false;
    if (a == Field::none) return fail(missing_field(f.tag_key));
    Field b = Field::none;
    if (a == Field::tag) {
      if (!read_kind() || !next(b)) return false;
      if (b == Field::none) return fail(missing_field(f.content_key));
      if (b == Field::tag) return fail(duplicate_field(f.tag_key));
      if (!read_value()) return false;
    } else {
      // Content that comes first is set aside until the tag has been read. A bad tag is therefore
      // reported ahead of content of the wrong type, as in the usual order.
      if (!hold() || !next(b)) return false;
      if (b == Field::none) return fail(missing_field(f.tag_key));
      if (b == Field::content) return fail(duplicate_field(f.content_key));
      if (!read_kind()) return false;
      if (!hold.read_back()) return false;
    }
    // Both keys have been met by now, so a further declared key is a duplicate and an undeclared
    // one already fails inside next. Only the end of the object succeeds.
    Field c = Field::none;
    if (!next(c)) return false;
    if (c == Field::tag) return fail(duplicate_field(f.tag_key));
    if (c == Field::content) return fail(duplicate_field(f.content_key));
    return true;
  }

  static bool read(TextReader& r, T& out) {
    const auto& f = form_of<T>();
    const auto& names = form_of<K>().names;
    const Expecting expecting{"adjacently tagged enum ", f.name};
    const int c = r.open(expecting, true, true);
    if (!c) return false;
    bool first = true;
    std::size_t index = 0;
    if (c == '[') {
      bool more = false;
      // The two length failures tell the cases apart: [] reports 0 and an array holding just the
      // tag reports 1. Elements after the second are not read here; close_seq is called next with
      // the array still open at that point.
      bool ok = r.next_element(first, more);
      if (ok && !more) {
        ok = r.fail(invalid_length(0, expecting.str()));
      } else if (ok && (ok = r.read_identifier(names, index))) {
        out.*(f.kind) = static_cast<K>(index);
        ok = r.next_element(first, more);
        if (ok && !more) {
          ok = r.fail(invalid_length(1, expecting.str()));
        } else if (ok) {
          ok = Codec<V>::read(r, out.*(f.value));
        }
      }
      return r.close_seq(ok);
    }
    auto fail = [&](std::string t) { return r.fail(std::move(t)); };
    // first lives outside the lambda because it has to carry over between calls: it tells the
    // reader whether a key is the first in the object.
    auto next = [&](Field& field) {
      bool more = false;
      if (!r.next_key(first, more)) return false;
      if (!more) {
        field = Field::none;
        return true;
      }
      std::string_view k;
      return r.key(k) && classify(k, field, fail);
    };
    // The colon is read with the value, after the key was judged.
    auto read_kind = [&] {
      if (!r.colon() || !r.read_unit_enum(names, index)) return false;
      out.*(f.kind) = static_cast<K>(index);
      return true;
    };
    auto read_value = [&] { return r.colon() && Codec<V>::read(r, out.*(f.value)); };
    // A struct instead of a lambda, because read_object needs two operations on the same stored
    // content: the call keeps it, read_back decodes it into the target. The value is owned here
    // since the text has moved on by then.
    struct Hold {
      TextReader& r;
      V& target;
      Value held;
      bool operator()() { return r.colon() && r.read_held(held); }
      bool read_back() {
        TreeReader t(TreeReader::Mode::held);
        return Codec<V>::read(t, held, target) || r.fail(t.take_error());
      }
    } hold{r, out.*(f.value), {}};
    return r.close_map(read_object(next, fail, read_kind, read_value, hold));
  }

  static bool read(TreeReader& r, const Value& v, T& out) {
    const auto& f = form_of<T>();
    const auto& names = form_of<K>().names;
    const Expecting expecting{"adjacently tagged enum ", f.name};
    std::size_t index = 0;
    if (const Array* a = v.if_array()) {
      if (a->empty()) return r.fail(invalid_length(0, expecting.str()));
      if (!r.read_identifier(a->front(), names, index)) return false;
      out.*(f.kind) = static_cast<K>(index);
      // Checked after the tag was read, so a lone unknown tag is reported as such and not as a
      // short array.
      if (a->size() == 1) return r.fail(invalid_length(1, expecting.str()));
      if (!Codec<V>::read(r, (*a)[1], out.*(f.value))) return false;
      // A surplus is reported only once both parts were read well; three elements give a total of
      // 3 with 2 taken.
      if (a->size() > 2) return r.too_long(a->size(), 2);
      return true;
    }
    const Object* o = v.if_object();
    if (!o) return r.invalid_type(v, expecting);
    const auto& members = o->members();
    std::size_t pos = 0;
    // Set by next to the value of the key just met. read_object reads a kind or a value only after
    // next delivered a key, so it is not null when used.
    const Value* current = nullptr;
    auto fail = [&](std::string t) { return r.fail(std::move(t)); };
    auto next = [&](Field& field) {
      if (pos == members.size()) {
        field = Field::none;
        return true;
      }
      current = &members[pos].second;
      return classify(members[pos++].first, field, fail);
    };
    auto read_kind = [&] {
      if (!r.read_unit_enum(*current, names, index)) return false;
      out.*(f.kind) = static_cast<K>(index);
      return true;
    };
    auto read_value = [&] { return Codec<V>::read(r, *current, out.*(f.value)); };
    struct Hold {
      TreeReader& r;
      V& target;
      // A reference to the pointer itself, so the call sees the node that is current at that
      // moment and not the null it had when hold was built.
      const Value* const& current;
      const Value* held = nullptr;
      bool operator()() {
        // Must be saved now: the following next moves current on to the tag's value.
        held = current;
        return true;
      }
      bool read_back() {
        // Content met before its tag is decoded in held mode whatever the mode of r, matching the
        // text reader, and keeps the current nesting depth.
        TreeReader t(TreeReader::Mode::held, r.depth());
        return Codec<V>::read(t, *held, target) || r.fail(t.take_error());
      }
    } hold{r, out.*(f.value), current};
    return read_object(next, fail, read_kind, read_value, hold);
  }

  // The tag goes first, so reading the output back takes the direct path and need not set the
  // content aside. Both keys are written whatever the values are; a kind outside its names comes
  // out as null.
  static void write(std::string& out, const T& v) {
    const auto& f = form_of<T>();
    out.push_back('{');
    write_string(out, f.tag_key);
    out.push_back(':');
    Codec<K>::write(out, v.*(f.kind));
    out.push_back(',');
    write_string(out, f.content_key);
    out.push_back(':');
    Codec<V>::write(out, v.*(f.value));
    out.push_back('}');
  }
};

}  // namespace detail
}  // namespace json
