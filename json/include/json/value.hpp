// The JSON value model: null, boolean, three number kinds, string, array and object.
//
// Numbers keep the kind they were read as: a non-negative integer (u64), a negative integer
// (i64, always < 0) or a double. Objects hold each key once, sorted by the key's bytes; when a
// key is set twice the later value wins. That is the form of every free JSON value of the
// program (documents, agent data, argument bodies) and the order in which they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// An object: members sorted by key bytes, each key once.
class Object {
 public:
  Object() = default;
  // Later duplicates win, as when reading text.
  Object(std::initializer_list<Member> members);
  explicit Object(std::vector<Member> members);

  // Defined after Value, which they need complete.
  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  const std::vector<Member>& members() const { return members_; }

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;
  // Sets or replaces; returns the stored value.
  Value& insert_or_assign(std::string key, Value value);
  // The value under key, inserting null when absent.
  Value& operator[](std::string_view key);
  bool erase(std::string_view key);

  friend bool operator==(const Object& a, const Object& b);

  // Held members of a tagged object keep document order and duplicates; this builds such an
  // object without sorting. Only the readers use it; normalize() turns it into a proper one.
  static Object unordered(std::vector<Member> members);
  // Sorts by key (stable) and keeps the last of equal keys, recursively through the tree.
  void normalize();

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
             !std::is_same_v<I, char8_t> && !std::is_same_v<I, char16_t> && !std::is_same_v<I, char32_t> &&
             !std::is_same_v<I, wchar_t>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(i);
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  // Any of the three number kinds.
  bool is_number() const {
    auto k = kind();
    return k == Kind::unsigned_integer || k == Kind::negative_integer || k == Kind::floating;
  }
  bool is_u64() const { return kind() == Kind::unsigned_integer; }
  bool is_i64() const { return kind() == Kind::negative_integer; }
  bool is_f64() const { return kind() == Kind::floating; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Pointers to the held value, or nullptr when the kind differs.
  const bool* if_bool() const { return std::get_if<bool>(&v_); }
  const std::uint64_t* if_u64() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* if_i64() const { return std::get_if<std::int64_t>(&v_); }
  const double* if_f64() const { return std::get_if<double>(&v_); }
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  std::string* if_string() { return std::get_if<std::string>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  Object* if_object() { return std::get_if<Object>(&v_); }

  // Unchecked access; the kind must match.
  bool as_bool() const { return *std::get_if<bool>(&v_); }
  std::uint64_t as_u64() const { return *std::get_if<std::uint64_t>(&v_); }
  std::int64_t as_i64() const { return *std::get_if<std::int64_t>(&v_); }
  double as_f64() const { return *std::get_if<double>(&v_); }
  const std::string& as_string() const { return *std::get_if<std::string>(&v_); }
  std::string& as_string() { return *std::get_if<std::string>(&v_); }
  const Array& as_array() const { return *std::get_if<Array>(&v_); }
  Array& as_array() { return *std::get_if<Array>(&v_); }
  const Object& as_object() const { return *std::get_if<Object>(&v_); }
  Object& as_object() { return *std::get_if<Object>(&v_); }

  // Member lookup; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const {
    const Object* o = if_object();
    return o ? o->find(key) : nullptr;
  }
  // Setting a member on null first makes it an empty object. Must be null or an object.
  Value& operator[](std::string_view key);

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.cbegin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.cend(); }
inline bool Object::contains(std::string_view key) const { return find(key) != nullptr; }
inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// Sorts and deduplicates every object of the tree (see Object::unordered).
void normalize(Value& v);

}  // namespace json
