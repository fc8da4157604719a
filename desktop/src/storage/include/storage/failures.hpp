// The storage's failures are texts: these pass one on, or start one, as the unexpected value.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quillet::storage {

template <class T>
tl::unexpected<std::string> fail(const tl::expected<T, std::string>& failed) {
  return tl::unexpected(failed.error());
}

inline tl::unexpected<std::string> refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

}  // namespace quillet::storage
