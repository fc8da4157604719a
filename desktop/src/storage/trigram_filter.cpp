// Signatures of byte triples, bit-sliced by blocks of 64 pages.
#include "storage/trigram_filter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quillet::storage::detail {

namespace {

// Keeps a bit signature of hashed byte triples for each page, so a search can rule out pages
// without reading their text. Adding a text marks its triples in a scratch signature of the widest
// size, estimates how many are distinct, and stores the signature folded down in the matrix of a
// fitting width. The returned slot names that matrix and the member in it, and both are needed to
// remove the page. A query runs against every matrix, because pages are spread over the widths. A
// hit means only that the page may match, since different triples can share a bit.
std::uint32_t triple_hash(unsigned char a, unsigned char b, unsigned char c) {
  // An odd multiplier is a bijection on 32 bits, so distinct triples never share a hash.
  return ((std::uint32_t(a) << 16) | (std::uint32_t(b) << 8) | c) * 2654435761u;
}

// Duplicates are passed on as they occur. Starting at 2 avoids computing size() - 2, which would
// wrap for shorter texts; those yield no triples.
template <class F>
void for_each_triple(std::string_view text, F&& f) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 2; i < text.size(); ++i) f(triple_hash(bytes[i - 2], bytes[i - 1], bytes[i]));
}

constexpr unsigned kTopBits = 14;

// The bit of `width` for a slot of the widest signature.
std::uint32_t folded(std::uint32_t widest_slot, std::uint32_t width) {
  // Scales instead of taking a remainder, so the result stays below width and never decreases as
  // widest_slot grows; add_text relies on that order. Slot 8192 at width 256 gives 8192 * 256 >>
  // 14 = 128.
  return static_cast<std::uint32_t>((std::uint64_t(widest_slot) * width) >> kTopBits);
}

std::uint32_t slot_of(std::uint32_t hash, std::uint32_t width) { return folded(hash >> (32 - kTopBits), width); }

// Distinct hashes can fold to the same slot, so duplicates are removed again here to spare find
// repeated ANDs.
std::vector<std::uint32_t> slots_of(const std::vector<std::uint32_t>& hashes, std::uint32_t width) {
  std::vector<std::uint32_t> slots;
  slots.reserve(hashes.size());
  for (const std::uint32_t hash : hashes) slots.push_back(slot_of(hash, width));
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  return slots;
}

}  // namespace

std::vector<std::uint32_t> triple_hashes(std::string_view text) {
  std::vector<std::uint32_t> hashes;
  for_each_triple(text, [&](std::uint32_t hash) { hashes.push_back(hash); });
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

// Every bit must be below width_. Repeated bits do no harm because they are ORed in. Freed members
// are reused first, which relies on remove having cleared their lane.
std::uint32_t SignatureMatrix::add(std::uint32_t ordinal, const std::vector<std::uint32_t>& bits) {
  std::uint32_t member;
  if (!free_.empty()) {
    member = free_.back();
    free_.pop_back();
    ordinals_[member] = ordinal;
  } else {
    member = static_cast<std::uint32_t>(ordinals_.size());
    ordinals_.push_back(ordinal);
    // A block holds width_ words, one per signature bit, and each word carries that bit for 64
    // members. Member 130 sits in block 2, lane 2; member 128 was the one that opened the block.
    if (member / 64 >= occupied_.size()) {
      occupied_.push_back(0);
      // An eighth more at a time: doubling would leave up to half the signatures' room unused.
      if (words_.capacity() < occupied_.size() * width_) words_.reserve(occupied_.size() * width_ * 9 / 8);
      words_.resize(occupied_.size() * width_, 0);
    }
  }
  const std::size_t block = member / 64;
  const std::uint64_t lane = std::uint64_t(1) << (member % 64);
  occupied_[block] |= lane;
  std::uint64_t* words = words_.data() + block * width_;
  for (const std::uint32_t bit : bits) words[bit] |= lane;
  return member;
}

// The lane has to be cleared in every word, since add only sets bits and the next page given this
// member would inherit the old ones. Pass only a member that is in use: freeing it twice would
// hand it to two pages.
void SignatureMatrix::remove(std::uint32_t member) {
  const std::size_t block = member / 64;
  const std::uint64_t keep = ~(std::uint64_t(1) << (member % 64));
  occupied_[block] &= keep;
  std::uint64_t* words = words_.data() + block * width_;
  for (std::size_t i = 0; i < width_; ++i) words[i] &= keep;
  free_.push_back(member);
}

// Adds to out without clearing it, so results from several matrices accumulate. With no hashes
// nothing narrows the search, and every occupied member is reported.
void SignatureMatrix::find(const std::vector<std::uint32_t>& hashes, OrdinalSet& out) const {
  const std::vector<std::uint32_t> slots = slots_of(hashes, width_);
  for (std::size_t block = 0; block < occupied_.size(); ++block) {
    // Starting from the occupied lanes keeps freed members out of the result; each AND then tests
    // 64 pages at once.
    std::uint64_t found = occupied_[block];
    const std::uint64_t* words = words_.data() + block * width_;
    for (const std::uint32_t slot : slots) {
      found &= words[slot];
      if (found == 0) break;
    }
    while (found != 0) {
      const int lane = std::countr_zero(found);
      found &= found - 1;
      out.add(ordinals_[block * 64 + static_cast<std::size_t>(lane)]);
    }
  }
}

std::size_t SignatureMatrix::memory_bytes() const {
  return (words_.capacity() + occupied_.capacity()) * sizeof(std::uint64_t) +
         (ordinals_.capacity() + free_.capacity()) * sizeof(std::uint32_t);
}

void SignatureMatrix::shrink_to_fit() {
  words_.shrink_to_fit();
  occupied_.shrink_to_fit();
  ordinals_.shrink_to_fit();
  free_.shrink_to_fit();
}

void TrigramFilter::shrink_to_fit() {
  for (SignatureMatrix& matrix : text_) matrix.shrink_to_fit();
  titles_.shrink_to_fit();
}

TrigramFilter::TrigramFilter() {
  // 256 bits times 2^(k/4), rounded up to whole words.
  for (int step = 0; step <= 24; ++step) {
    const double bits = 256.0 * std::exp2(step / 4.0);
    // Step 1 gives 304.4 bits, or 4.76 words, hence 320. The small subtraction keeps rounding
    // error from adding a word to exact sizes. The last step gives 16384, the full 2^14 slots.
    text_.emplace_back(static_cast<std::uint32_t>(std::ceil(bits / 64.0 - 1e-9)) * 64);
  }
}

SignatureSlot TrigramFilter::add_text(std::uint32_t ordinal, const std::vector<std::string_view>& parts) {
  // The widest signature first; its bit count tells how many distinct triples there are.
  scratch_.fill(0);
  for (const std::string_view part : parts) {
    for_each_triple(part, [&](std::uint32_t hash) {
      const std::uint32_t bit = hash >> (32 - kTopBits);
      scratch_[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    });
  }
  std::size_t set = 0;
  for (const std::uint64_t word : scratch_) set += static_cast<std::size_t>(std::popcount(word));
  constexpr double kWidestBits = double(1u << kTopBits);
  // Colliding triples set fewer bits than there are triples, so the count is estimated as -m *
  // ln(1 - set / m). With 1000 bits set that is about 1032; times 1.6 is 1651, and the first width
  // not below it is 1728. A full signature would take the logarithm of zero, so a fixed large
  // value stands in and selects the widest matrix.
  const double distinct = set >= (1u << kTopBits) ? kWidestBits * 8 : -kWidestBits * std::log1p(-double(set) / kWidestBits);
  std::size_t width_class = 0;
  while (width_class + 1 < text_.size() && double(text_[width_class].width()) < 1.6 * distinct) ++width_class;
  const std::uint32_t width = text_[width_class].width();
  std::vector<std::uint32_t> bits;
  bits.reserve(set);
  for (std::size_t w = 0; w < scratch_.size(); ++w) {
    for (std::uint64_t word = scratch_[w]; word != 0; word &= word - 1) {
      bits.push_back(folded(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))), width));
    }
  }
  // No sort is needed: the scratch bits were walked in ascending order and folding keeps that
  // order, so equal values are already adjacent.
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  return SignatureSlot{static_cast<std::uint8_t>(width_class), text_[width_class].add(ordinal, bits)};
}

std::uint32_t TrigramFilter::add_title(std::uint32_t ordinal, std::string_view lower_title) {
  std::vector<std::uint32_t> bits;
  for_each_triple(lower_title, [&](std::uint32_t hash) { bits.push_back(slot_of(hash, titles_.width())); });
  return titles_.add(ordinal, bits);
}

void TrigramFilter::find_texts(const std::vector<std::uint32_t>& hashes, OrdinalSet& out) const {
  for (const SignatureMatrix& matrix : text_) matrix.find(hashes, out);
}

std::size_t TrigramFilter::memory_bytes() const {
  std::size_t bytes = titles_.memory_bytes();
  for (const SignatureMatrix& matrix : text_) bytes += matrix.memory_bytes();
  return bytes;
}

}  // namespace quillet::storage::detail
