// The frost program over whole rows: the blur as sums along texture rows shared by the pixels
// that read them, then nine reads down each pixel's column of sums (see FrostDraw).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/simd.hpp"
#include "lanes.hpp"
#include "liquid/shaders.hpp"

namespace quillet::liquid {

namespace {

namespace simd = base::simd;
using simd::f32x4;
using simd::f32x8;
using simd::kLanes;
using simd::mask8;

// A texture row's state moves from kNone through kBeingMade to kMade. kNone has to be 0, because
// the FrostDraw constructor creates the states zeroed.
constexpr std::uint8_t kNone = 0, kBeingMade = 1, kMade = 2;
// Sums a draw may keep (16 bytes each): a 4096 × 4096 surface's worth.
constexpr std::size_t kMostSums = std::size_t{1} << 24;

f32x8 saturate(f32x8 v) { return simd::clamp(v, simd::splat(0.0F), simd::splat(1.0F)); }
f32x8 smoothstep(f32x8 t) { return t * t * (3.0F - 2.0F * t); }

// The copy works for a pointer that is not aligned to a vector; four floats must be readable at p.
f32x4 load4(const float* p) {
  f32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Rounds up to whole vectors, so that the last vector store stays inside its table: with eight
// lanes, 13 becomes 16.
std::size_t padded(std::size_t count) { return (count + kLanes - 1) / kLanes * kLanes; }

// The addressing of every tap along one axis of the surface: [tap][surface pixel].
void address_taps(std::size_t count, float origin, float capture_origin, float capture_size, float spacing,
                  std::uint32_t size, std::vector<std::int32_t>& low, std::vector<std::int32_t>& high,
                  std::vector<float>& weight) {
  const std::size_t stride = padded(count);
  low.resize(stride * 9);
  high.resize(stride * 9);
  weight.resize(stride * 9);
  for (int tap = 0; tap < 9; ++tap) {
    const float offset = static_cast<float>(tap - 4) * spacing;
    for (std::size_t at = 0; at < stride; at += kLanes) {
      float centres[kLanes];
      for (int l = 0; l < kLanes; ++l) centres[l] = static_cast<float>(at + static_cast<std::size_t>(l)) + 0.5F;
      // The pixel's centre, shifted by the tap's offset (0 for tap 4), becomes a fraction of the
      // capture's size. Padding entries past count are filled in the same way.
      const f32x8 position = simd::load(centres) + offset;
      const std::size_t to = static_cast<std::size_t>(tap) * stride + at;
      lanes::address_axis(size, (position + origin - capture_origin) / capture_size, &low[to], &high[to],
                          &weight[to]);
    }
  }
}

}  // namespace

// listed_ is set at the very end, so each early return leaves frost_row to work pixel by pixel
// with frost_pixel.
FrostDraw::FrostDraw(const Scene& s, const TextureView& texture) : scene(s), desktop(texture) {
  for (int t = 0; t < kTaps; ++t) {
    // A Gaussian over the taps, not normalised: 1 in the middle and exp(-4.5), about 0.011, at
    // both ends. The scale is made up for in frost_row.
    weights_[static_cast<std::size_t>(t)] = std::exp(-static_cast<float>((t - 4) * (t - 4)) * 9.0F / 32.0F);
  }
  if (texture.empty() || texture[0].texels == nullptr || texture[0].width == 0 || texture[0].height == 0) return;
  const float width = s.viewport.x, height = s.viewport.y;
  // Written as a negated range so that a NaN is refused as well.
  if (!(width >= 1.0F && width <= 16384.0F && height >= 1.0F && height <= 16384.0F)) return;
  columns_ = static_cast<std::uint32_t>(std::ceil(width));
  rows_ = static_cast<std::uint32_t>(std::ceil(height));
  const float spacing = 5.25F * s.window.z;
  const TextureLevel& level = texture[0];
  address_taps(columns_, s.window.x, s.capture.x, s.capture.z, spacing, level.width, x_low_, x_high_, x_weight_);
  address_taps(rows_, s.window.y, s.capture.y, s.capture.w, spacing, level.height, y_low_, y_high_, y_weight_);
  // The range spans the rows named in the tables, padding entries included, and first_row_ is the
  // base of each index into sums_ and made_.
  first_row_ = *std::min_element(y_low_.begin(), y_low_.end());
  last_row_ = *std::max_element(y_high_.begin(), y_high_.end());
  const auto sum_rows = static_cast<std::size_t>(last_row_ - first_row_ + 1);
  if (sum_rows * columns_ > kMostSums) return;
  // Left uninitialised, so a row's sums may be read only once its state in made_ is kMade.
  sums_ = std::make_unique_for_overwrite<float[]>(sum_rows * columns_ * 4);
  made_ = std::make_unique<std::atomic<std::uint8_t>[]>(sum_rows);
  listed_ = true;
}

float* FrostDraw::sums(std::int32_t r) const {
  return sums_.get() + static_cast<std::size_t>(r - first_row_) * columns_ * 4;
}

void FrostDraw::make_sums(const std::int32_t* rows, int count) {
  // Rows another thread is making are left to it until every other row is made, so that threads
  // which need the same rows make different ones instead of queueing behind one another.
  for (int k = 0; k < count; ++k) {
    std::atomic<std::uint8_t>& made = made_[static_cast<std::size_t>(rows[k] - first_row_)];
    std::uint8_t state = made.load(std::memory_order_acquire);
    // The exchange claims the row for one thread. It has to be the strong form: a spurious failure
    // could skip a row that nobody makes, and the wait below would not end. A row listed twice is
    // no longer kNone the second time and is passed over.
    if (state != kNone || !made.compare_exchange_strong(state, kBeingMade, std::memory_order_acquire)) continue;
    const TextureLevel& level = desktop[0];
    const Texel* row = level.texels + static_cast<std::size_t>(rows[k]) * level.width;
    float* out = sums(rows[k]);
    const std::size_t stride = padded(columns_);
    // Each surface column gets the nine horizontal taps of this texture row, each blended from two
    // texels; the vertical taps follow in frost_row.
    for (std::size_t x = 0; x < columns_; ++x) {
      f32x4 sum{0.0F, 0.0F, 0.0F, 0.0F};
      for (std::size_t t = 0; t < kTaps; ++t) {
        const std::size_t at = t * stride + x;
        const f32x4 a = load4(&row[x_low_[at]].r), b = load4(&row[x_high_[at]].r);
        sum += (a + (b - a) * x_weight_[at]) * weights_[t];
      }
      std::memcpy(out + x * 4, &sum, sizeof sum);
    }
    // The release pairs with the acquire loads, so a thread that sees kMade also sees the finished
    // sums.
    made.store(kMade, std::memory_order_release);
    // Taken once after the store, so that a waiter between its look and its sleep is woken.
    { const std::lock_guard lock(made_mutex_); }
    made_changed_.notify_all();
  }
  // A row another thread makes: wait on the condition (the atomic wait of MinGW's libstdc++ 12,
  // without a futex, can miss the notify and sleep for good).
  for (int k = 0; k < count; ++k) {
    std::atomic<std::uint8_t>& made = made_[static_cast<std::size_t>(rows[k] - first_row_)];
    if (made.load(std::memory_order_acquire) == kMade) continue;
    // By now this thread has finished the rows it claimed, so threads cannot wait for one another
    // in a circle. One condition serves all rows, hence the check of this row's own state after
    // waking.
    std::unique_lock lock(made_mutex_);
    made_changed_.wait(lock, [&made] { return made.load(std::memory_order_acquire) == kMade; });
  }
}

// Writes four floats per pixel for x0 up to, but not including, x1, with x0 at the start of rgba.
// The sums are fetched at the first block with something to draw, so a row wholly outside the
// shape makes none.
void frost_row(FrostDraw& draw, std::int32_t y, std::int32_t x0, std::int32_t x1, float* rgba) {
  const Scene& s = draw.scene;
  const float py = static_cast<float>(y) + 0.5F;
  const bool listed = draw.listed_ && y >= 0 && static_cast<std::uint32_t>(y) < draw.rows_;
  constexpr int kTaps = FrostDraw::kTaps;
  const float* above[kTaps] = {};  // the sums of each tap's texture row each side
  const float* below[kTaps] = {};
  float down[kTaps] = {};
  bool have_sums = false;

  const bool light = s.viewport.w > 0.5F;
  const float saturation = light ? 1.05F : 1.45F;
  const float brightness = light ? 0.28F : 0.38F;
  const float offset[3] = {light ? 0.675F : 0.022F, light ? 0.684F : 0.025F, light ? 0.695F : 0.03F};
  const float S = s.window.z;

  for (std::int32_t x = x0; x < x1; x += kLanes) {
    const int count = static_cast<int>(std::min<std::int32_t>(kLanes, x1 - x));
    float* out = rgba + static_cast<std::size_t>(x - x0) * 4;
    // The tables cover the surface alone, so a block that reaches past it is computed pixel by
    // pixel.
    if (!listed || x < 0 || static_cast<std::uint32_t>(x + count) > draw.columns_) {
      for (int l = 0; l < count; ++l) {
        const Color c = frost_pixel(s, draw.desktop, static_cast<float>(x + l) + 0.5F, py);
        std::memcpy(out + l * 4, &c, sizeof c);
      }
      continue;
    }
    float xs[kLanes];
    std::int32_t in_row[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      xs[l] = static_cast<float>(x + l) + 0.5F;
      // Lanes past x1 are computed with the rest but masked out.
      in_row[l] = l < count ? -1 : 0;
    }
    const lanes::Distance8 dist = lanes::signed_distance(s, 0, simd::load(xs), py, true, 1.0F, false);
    // Coverage falls from 1 to 0 over one pixel centred on the outline: a distance of -0.5 gives 1
    // and 0.5 gives 0.
    const f32x8 alpha = saturate(0.5F - dist.d);
    const mask8 drawn = ~(alpha <= 0.0F) & simd::load_mask(in_row);
    if (!simd::any(drawn)) {
      std::fill(out, out + count * 4, 0.0F);
      continue;
    }
    if (!have_sums) {
      const std::size_t stride = padded(draw.rows_);
      std::int32_t needed[2 * kTaps];
      for (int t = 0; t < kTaps; ++t) {
        const std::size_t at = static_cast<std::size_t>(t) * stride + static_cast<std::size_t>(y);
        needed[2 * t] = draw.y_low_[at];
        needed[2 * t + 1] = draw.y_high_[at];
        down[t] = draw.y_weight_[at];
      }
      draw.make_sums(needed, 2 * kTaps);
      for (int t = 0; t < kTaps; ++t) {
        above[t] = draw.sums(needed[2 * t]);
        below[t] = draw.sums(needed[2 * t + 1]);
      }
      have_sums = true;
    }
    float blur[3][kLanes] = {};
    for (int l = 0; l < count; ++l) {
      if (!(alpha[l] > 0.0F)) continue;
      const std::size_t column = static_cast<std::size_t>(x + l) * 4;
      f32x4 sum{0.0F, 0.0F, 0.0F, 0.0F};
      for (int t = 0; t < kTaps; ++t) {
        const f32x4 a = load4(above[t] + column), b = load4(below[t] + column);
        sum += (a + (b - a) * down[t]) * draw.weights_[static_cast<std::size_t>(t)];
      }
      // One over the squared sum of the weights, since they were applied along both axes: the nine
      // add up to about 3.3404, whose square is about 11.158.
      sum *= 0.08962381F;
      for (int c = 0; c < 3; ++c) blur[c][l] = sum[c];
    }
    const f32x8 r = simd::load(blur[0]), g = simd::load(blur[1]), b = simd::load(blur[2]);
    const f32x8 l = r * 0.2126F + g * 0.7152F + b * 0.0722F;
    // This is 1 on the outline and falls smoothly to 0 at a depth of S inside it, which confines
    // the added rim light to that band.
    const f32x8 e = 1.0F - smoothstep(saturate(simd::max(-dist.d, simd::splat(0.0F)) / S));
    // Beyond the rim, a grey of 0.5 gives red 0.5 * 0.28 + 0.675 = 0.815 in the light variant and
    // 0.5 * 0.38 + 0.022 = 0.212 in the dark one.
    const f32x8 graded[3] = {
        saturate(saturate((l + (r - l) * saturation) * brightness + offset[0]) + e * 0.1F),
        saturate(saturate((l + (g - l) * saturation) * brightness + offset[1]) + e * 0.11F),
        saturate(saturate((l + (b - l) * saturation) * brightness + offset[2]) + e * 0.13F)};
    const f32x8 none = simd::splat(0.0F);
    const f32x8 a = simd::select(drawn, alpha, none);
    for (int lane = 0; lane < count; ++lane) {
      // Colours are stored multiplied by coverage, and lanes that are not drawn become 0 in all
      // four channels.
      for (int c = 0; c < 3; ++c) out[lane * 4 + c] = simd::select(drawn, graded[c] * alpha, none)[lane];
      out[lane * 4 + 3] = a[lane];
    }
  }
}

}  // namespace quillet::liquid
