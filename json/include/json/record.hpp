// Records: a plain C++ struct plus a small declaration gives its text reader, value reader and
// writer. Enumerations are declared the same way (json/enum.hpp, included here).
//
//   struct Failure {
//     std::string category;
//     std::string message;
//   };
//   // Found by ADL: declare it in the struct's namespace.
//   inline auto json_form(json::Tag<Failure>) {
//     return json::record<Failure>("Failure",                    // display name in texts
//                                  json::member("category", &Failure::category),
//                                  json::member("message", &Failure::message));
//   }
//
// Members, in declaration order (the JSON order and the array-form order):
//   json::member("key", &R::m)                 required, or optional when m is a std::optional
//   .or_default(v)                             defaulted: absent (or left off the array's end)
//                                              means v; v may be a value or a function returning it
//   .or_default()                              defaulted to the record's default value (see
//                                              .defaults_from) or to a value-initialised member
//   .omit_when_absent()                        (std::optional only) the key is left out when none
//   .as<CodecType>()                           another codec, e.g. json::Usize for "usize" texts
// Record options: .lenient() (skip undeclared keys), .object_only() (no array form),
// .defaults_from(&fn) (every member defaulted, absent ones taken from fn()).
//
// Then: json::read_text<Failure>(text), json::read_value<Failure>(value), json::write(out, f),
// json::to_json(f); command arguments through json::Arguments (json/arguments.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.hpp"

namespace json {

namespace detail {

struct NoDefault {};
struct InitDefault {};

}  // namespace detail

template <class R, class M, class C, class D>
struct MemberForm {
  using record_type = R;
  using member_type = M;
  using codec = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  using default_type = D;

  std::string_view key;
  M R::*ptr;
  D fallback;
  bool omit_absent = false;

  template <class V>
  constexpr MemberForm<R, M, C, V> or_default(V v) const {
    return {key, ptr, v, omit_absent};
  }
  constexpr MemberForm<R, M, C, detail::InitDefault> or_default() const { return {key, ptr, {}, omit_absent}; }
  constexpr MemberForm omit_when_absent() const {
    static_assert(detail::IsOptional<M>::value, "only an optional member can be left out");
    MemberForm m = *this;
    m.omit_absent = true;
    return m;
  }
  template <class C2>
  constexpr MemberForm<R, M, C2, D> as() const {
    return {key, ptr, fallback, omit_absent};
  }
};

template <class R, class M>
constexpr MemberForm<R, M, void, detail::NoDefault> member(std::string_view key, M R::*ptr) {
  return {key, ptr, {}, false};
}

template <class R, class... Ms>
struct RecordForm {
  std::string_view name;
  std::tuple<Ms...> members;
  bool strict = true;
  bool array_form = true;
  R (*defaults)() = nullptr;

  constexpr RecordForm lenient() const {
    RecordForm f = *this;
    f.strict = false;
    return f;
  }
  constexpr RecordForm object_only() const {
    RecordForm f = *this;
    f.array_form = false;
    return f;
  }
  constexpr RecordForm defaults_from(R (*fn)()) const {
    RecordForm f = *this;
    f.defaults = fn;
    return f;
  }
};

template <class R, class... Ms>
constexpr RecordForm<R, Ms...> record(std::string_view name, Ms... members) {
  static_assert((std::is_same_v<R, typename Ms::record_type> && ...), "every member must belong to the record");
  return {name, {members...}, true, true, nullptr};
}

namespace detail {

// How the members of one record or struct variant are read.
struct MemberRules {
  Expecting name;  // "struct X" or "struct variant E::V"
  bool strict = true;
  bool array_form = true;
  bool record_defaults = false;  // every member defaulted, the initial value holding the defaults
};

template <class Tuple, std::size_t... I>
constexpr auto keys_of(const Tuple& ms, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(ms).key...};
}
template <class... Ms>
constexpr auto keys_of(const std::tuple<Ms...>& ms) {
  return keys_of(ms, std::index_sequence_for<Ms...>{});
}

// Settles a member that was not met (object closed, or array ended before it). False when it
// must be given: required, or optional at the end of an array form.
template <class R, class Mf>
bool settle_absent(R& out, const Mf& m, bool record_defaults, bool array_end) {
  using D = typename Mf::default_type;
  using M = typename Mf::member_type;
  if constexpr (std::is_same_v<D, NoDefault>) {
    if (record_defaults) return true;
    if constexpr (IsOptional<M>::value) {
      if (array_end) return false;
      out.*(m.ptr) = std::nullopt;
      return true;
    } else {
      return false;
    }
  } else if constexpr (std::is_same_v<D, InitDefault>) {
    if (!record_defaults) out.*(m.ptr) = M{};
    return true;
  } else if constexpr (std::is_invocable_v<const D&>) {
    out.*(m.ptr) = m.fallback();
    return true;
  } else {
    out.*(m.ptr) = M(m.fallback);
    return true;
  }
}

// --- object form ------------------------------------------------------------------------------

template <class Reader, class R, class... Ms>
bool read_member_at(Reader& r, std::size_t index, R& out, const std::tuple<Ms...>& ms) {
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (ok = read_one(r, out, std::get<I>(ms)), true) : false) || ...);
  }(std::index_sequence_for<Ms...>{});
  return ok;
}

template <class R, class Mf>
bool read_one(TextReader& r, R& out, const Mf& m) {
  return Mf::codec::read(r, out.*(m.ptr));
}

// Tree readers take the node through a small holder so that the same fold serves both.
struct TreeMember {
  TreeReader& r;
  const Value& node;
};
template <class R, class Mf>
bool read_one(TreeMember& t, R& out, const Mf& m) {
  return Mf::codec::read(t.r, t.node, out.*(m.ptr));
}

template <class... Ms>
int find_key(const std::tuple<Ms...>& ms, std::string_view key) {
  int found = -1;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((std::get<I>(ms).key == key ? (found = static_cast<int>(I), true) : false) || ...);
  }(std::index_sequence_for<Ms...>{});
  return found;
}

// After the object closed: absent members in declaration order.
template <class Fail, class R, class... Ms>
bool settle_all(Fail&& fail, R& out, const std::tuple<Ms...>& ms, const bool* seen, bool record_defaults) {
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((seen[I] || settle_absent(out, std::get<I>(ms), record_defaults, false)
                ? false
                : (ok = fail(missing_field(std::get<I>(ms).key)), true)) ||
           ...);
  }(std::index_sequence_for<Ms...>{});
  return ok;
}

template <class R, class... Ms>
bool read_object_text(TextReader& r, R& out, const std::tuple<Ms...>& ms, const MemberRules& rules) {
  bool seen[sizeof...(Ms) + 1] = {};
  bool first = true;
  for (;;) {
    bool more = false;
    if (!r.next_key(first, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!r.key(key)) return false;
    const int i = find_key(ms, key);
    if (i < 0) {
      if (rules.strict) return r.fail(unknown_field(key, keys_of(ms)));
      if (!r.colon() || !r.skip()) return false;
      continue;
    }
    if (seen[i]) return r.fail(duplicate_field(keys_of(ms)[static_cast<std::size_t>(i)]));
    seen[i] = true;
    if (!r.colon() || !read_member_at(r, static_cast<std::size_t>(i), out, ms)) return false;
  }
  return settle_all([&](std::string t) { return r.fail(std::move(t)); }, out, ms, seen, rules.record_defaults);
}

// Items are Member (a parsed object) or HeldMember (the members of a tagged object).
struct HeldMember {
  std::string_view key;
  const Value* value;
};
inline std::string_view item_key(const Member& m) { return m.first; }
inline const Value& item_value(const Member& m) { return m.second; }
inline std::string_view item_key(const HeldMember& m) { return m.key; }
inline const Value& item_value(const HeldMember& m) { return *m.value; }
inline const Value& item_value(const Value& v) { return v; }
inline const Value& item_value(const Value* v) { return *v; }

template <class Items, class R, class... Ms>
bool read_object_tree(TreeReader& r, const Items& items, R& out, const std::tuple<Ms...>& ms,
                      const MemberRules& rules) {
  bool seen[sizeof...(Ms) + 1] = {};
  for (const auto& item : items) {
    const std::string_view key = item_key(item);
    const int i = find_key(ms, key);
    if (i < 0) {
      if (rules.strict) return r.fail(unknown_field(key, keys_of(ms)));
      continue;
    }
    if (seen[i]) return r.fail(duplicate_field(keys_of(ms)[static_cast<std::size_t>(i)]));
    seen[i] = true;
    TreeMember t{r, item_value(item)};
    if (!read_member_at(t, static_cast<std::size_t>(i), out, ms)) return false;
  }
  return settle_all([&](std::string t) { return r.fail(std::move(t)); }, out, ms, seen, rules.record_defaults);
}

// --- array form -------------------------------------------------------------------------------

template <class R, class... Ms>
bool read_array_text(TextReader& r, R& out, const std::tuple<Ms...>& ms, const MemberRules& rules) {
  bool first = true;
  bool ended = false;
  std::size_t present = 0;
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&](const auto& m) {
      if (!ended) {
        bool more = false;
        if (!r.next_element(first, more)) return false;
        ended = !more;
      }
      if (!ended) {
        if (!read_one(r, out, m)) return false;
        ++present;
        return true;
      }
      if (settle_absent(out, m, rules.record_defaults, true)) return true;
      return r.fail(invalid_length(present, with_elements(rules.name.str(), sizeof...(Ms))));
    };
    (void)one;
    (void)((ok = one(std::get<I>(ms))) && ...);
  }(std::index_sequence_for<Ms...>{});
  return ok;
}

template <class Elements, class R, class... Ms>
bool read_array_tree(TreeReader& r, const Elements& elements, R& out, const std::tuple<Ms...>& ms,
                     const MemberRules& rules) {
  const std::size_t total = elements.size();
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&](std::size_t i, const auto& m) {
      if (i < total) {
        TreeMember t{r, item_value(elements[i])};
        return read_one(t, out, m);
      }
      if (settle_absent(out, m, rules.record_defaults, true)) return true;
      return r.fail(invalid_length(total, with_elements(rules.name.str(), sizeof...(Ms))));
    };
    (void)one;
    (void)((ok = one(I, std::get<I>(ms))) && ...);
  }(std::index_sequence_for<Ms...>{});
  if (ok && total > sizeof...(Ms)) return r.too_long(total, sizeof...(Ms));
  return ok;
}

// --- whole records ----------------------------------------------------------------------------

template <class R, class... Ms>
bool read_members(TextReader& r, R& out, const std::tuple<Ms...>& ms, const MemberRules& rules) {
  const int c = r.open(rules.name, rules.array_form, true);
  if (c == '{') return r.close_map(read_object_text(r, out, ms, rules));
  if (c == '[') return r.close_seq(read_array_text(r, out, ms, rules));
  return false;
}

template <class R, class... Ms>
bool read_members(TreeReader& r, const Value& v, R& out, const std::tuple<Ms...>& ms, const MemberRules& rules) {
  const Object* o = v.if_object();
  const Array* a = rules.array_form ? v.if_array() : nullptr;
  if (!o && !a) return r.invalid_type(v, rules.name);
  if (!r.enter()) return false;
  const bool ok = o ? read_object_tree(r, o->members(), out, ms, rules) : read_array_tree(r, *a, out, ms, rules);
  r.leave();
  return ok;
}

template <class R, class... Ms>
void write_members(std::string& out, const R& v, const std::tuple<Ms...>& ms, bool first) {
  std::apply(
      [&](const auto&... m) {
        auto one = [&](const auto& mf) {
          const auto& field = v.*(mf.ptr);
          if constexpr (IsOptional<std::remove_cvref_t<decltype(field)>>::value) {
            if (mf.omit_absent && !field) return;
          }
          if (!first) out.push_back(',');
          first = false;
          write_string(out, mf.key);
          out.push_back(':');
          std::remove_cvref_t<decltype(mf)>::codec::write(out, field);
        };
        (void)one;
        (one(m), ...);
      },
      ms);
}

template <class R, class... Ms>
MemberRules record_rules(const RecordForm<R, Ms...>& f) {
  return {Expecting{"struct ", f.name}, f.strict, f.array_form, f.defaults != nullptr};
}

template <class R, class... Ms>
R initial(const RecordForm<R, Ms...>& f) {
  return f.defaults ? f.defaults() : R{};
}

template <class R, class... Ms, class T>
struct FormCodec<RecordForm<R, Ms...>, T> {
  static_assert(std::is_same_v<R, T>, "json_form(Tag<T>) must declare T");
  static bool read(TextReader& r, T& out) {
    const auto& f = form_of<T>();
    out = initial(f);
    return read_members(r, out, f.members, record_rules(f));
  }
  static bool read(TreeReader& r, const Value& v, T& out) {
    const auto& f = form_of<T>();
    out = initial(f);
    return read_members(r, v, out, f.members, record_rules(f));
  }
  static void write(std::string& out, const T& v) {
    out.push_back('{');
    write_members(out, v, form_of<T>().members, true);
    out.push_back('}');
  }
};

}  // namespace detail
}  // namespace json

#include "json/enum.hpp"
