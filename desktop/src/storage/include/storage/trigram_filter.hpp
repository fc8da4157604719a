// The search index's filter: for every page a signature of the hashed byte triples of its
// lower-cased title, text and file names, kept bit-sliced (64 pages to a block, one word per
// signature bit), so that the pages which may hold a keyword are found with a few word ANDs per
// 64 pages instead of a read of every text. A keyword of three bytes or more can occur in a
// page only when every one of its triples is in the page's signature; a text found that way is
// still read to be sure. Signatures widen with the page (256 to 16,384 bits in steps of a
// quarter octave, about 1.6 bits per distinct triple), so their memory stays a small share of
// the text's.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillet::storage::detail {

// Triple hashes of a text: distinct triples give distinct hashes. A signature of W bits takes
// a hash's top 14 bits scaled to W, so a narrower one is a folding of the widest.
std::vector<std::uint32_t> triple_hashes(std::string_view text);

// Bits over page ordinals.
class OrdinalSet {
 public:
  OrdinalSet() = default;
  OrdinalSet(std::size_t ordinals, bool all) : words_((ordinals + 63) / 64, all ? ~std::uint64_t(0) : 0) {}
  bool has(std::uint32_t ordinal) const {
    return (ordinal >> 6) < words_.size() && ((words_[ordinal >> 6] >> (ordinal & 63)) & 1) != 0;
  }
  void add(std::uint32_t ordinal) { words_[ordinal >> 6] |= std::uint64_t(1) << (ordinal & 63); }
  void remove(std::uint32_t ordinal) {
    if ((ordinal >> 6) < words_.size()) words_[ordinal >> 6] &= ~(std::uint64_t(1) << (ordinal & 63));
  }
  // Room for ordinals below `ordinals`.
  void grow(std::size_t ordinals) {
    if (words_.size() < (ordinals + 63) / 64) words_.resize((ordinals + 63) / 64, 0);
  }
  std::size_t memory_bytes() const { return words_.capacity() * sizeof(std::uint64_t); }

 private:
  std::vector<std::uint64_t> words_;
};

// Where a page's signature sits.
struct SignatureSlot {
  std::uint8_t width_class = 0;
  std::uint32_t member = 0;
};

// Signatures of one width (a multiple of 64 bits) for pages known by their ordinals.
class SignatureMatrix {
 public:
  explicit SignatureMatrix(std::uint32_t width) : width_(width) {}
  std::uint32_t width() const { return width_; }

  // Stores the signature made of `bits` (slot numbers below the width) for `ordinal`.
  std::uint32_t add(std::uint32_t ordinal, const std::vector<std::uint32_t>& bits);
  void remove(std::uint32_t member);
  // Adds to `out` every page whose signature holds all `hashes` (none: every page).
  void find(const std::vector<std::uint32_t>& hashes, OrdinalSet& out) const;
  std::size_t memory_bytes() const;
  void shrink_to_fit();

 private:
  std::uint32_t width_;
  std::vector<std::uint64_t> words_;     // block-major: block * width + bit
  std::vector<std::uint64_t> occupied_;  // per block
  std::vector<std::uint32_t> ordinals_;  // per member
  std::vector<std::uint32_t> free_;
};

// The signatures of page texts (every width) and of page titles.
class TrigramFilter {
 public:
  TrigramFilter();

  // `parts`: the lower-cased title, text and file names (triples never span two parts).
  SignatureSlot add_text(std::uint32_t ordinal, const std::vector<std::string_view>& parts);
  void remove_text(SignatureSlot slot) { text_[slot.width_class].remove(slot.member); }
  std::uint32_t add_title(std::uint32_t ordinal, std::string_view lower_title);
  void remove_title(std::uint32_t member) { titles_.remove(member); }

  // The pages whose text signature holds every hash (of every keyword of three bytes or more).
  void find_texts(const std::vector<std::uint32_t>& hashes, OrdinalSet& out) const;
  // The pages whose title signature holds every hash of one keyword.
  void find_titles(const std::vector<std::uint32_t>& hashes, OrdinalSet& out) const { titles_.find(hashes, out); }

  std::size_t memory_bytes() const;
  // Drops the room kept for growth (after a full read).
  void shrink_to_fit();

 private:
  static constexpr unsigned kWidestLog2 = 14;
  std::vector<SignatureMatrix> text_;  // narrowest first
  SignatureMatrix titles_{128};
  std::array<std::uint64_t, (1u << kWidestLog2) / 64> scratch_{};
};

}  // namespace quillet::storage::detail
