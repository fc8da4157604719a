// Command arguments: each argument of a command call is one member of the call's argument
// object, read by the value-reader rules. Every failure becomes the call's single error text
// "invalid args `KEY` for command `COMMAND`: INNER".
//
//   json::Arguments args("storage_save", body);          // body: the parsed argument value
//   auto page = args.get<Page>("page");                  // required: absent key fails
//   auto bundle = args.get<std::optional<Bundle>>("bundle");  // optional: absent or null is none
//   if (!page) return tl::unexpected(page.error());
//
// A body that is not an object makes every key absent. A call that carried raw bytes instead of
// JSON uses json::Arguments::bytes(command): every argument read from it fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/codec.hpp"
#include "json/value.hpp"

namespace json {

class Arguments {
 public:
  // Keeps references: command and body must outlive the Arguments.
  Arguments(std::string_view command, const Value& body) : command_(command), body_(&body) {}
  static Arguments bytes(std::string_view command) { return Arguments(command); }

  std::string_view command() const { return command_; }

  template <class T>
  tl::expected<T, std::string> get(std::string_view key) const {
    if (!body_) {
      return tl::unexpected(wrap(key, "command " + std::string(command_) + " expected a value for key " +
                                          std::string(key) + " but the IPC call used a bytes payload"));
    }
    const Value* v = body_->find(key);
    if constexpr (detail::IsOptional<T>::value) {
      if (!v) return T{};
    } else {
      if (!v) {
        return tl::unexpected(
            wrap(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
      }
    }
    return read_value<T>(*v).map_error([&](const std::string& inner) { return wrap(key, inner); });
  }

 private:
  explicit Arguments(std::string_view command) : command_(command), body_(nullptr) {}
  std::string wrap(std::string_view key, const std::string& inner) const {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command_).append("`: ").append(inner);
    return s;
  }

  std::string_view command_;
  const Value* body_;
};

}  // namespace json
