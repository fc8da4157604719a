// Lookup in the generated emoji table.
#include "emoji/emoji.hpp"

#include <algorithm>

namespace quillet::emoji {

bool is_emoji(std::string_view text) {
  if (text.empty() || text.size() > kLongestSequence) return false;
  const auto table = emoji_sequences();
  return std::binary_search(table.begin(), table.end(), text);
}

}  // namespace quillet::emoji
