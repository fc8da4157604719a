// The liquid-glass GPU programs as the CPU runs them: the full-surface-triangle vertex shader,
// the liquid pixel shader (mode 2), the frost pixel shader (modes 0 and 1), and the texture
// read they share (mip chain, linear between texels and levels, clamped at the edges). The
// arithmetic is 32-bit float in the programs' own order, so that a GPU build of the same
// programs draws the same pixels within rounding.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "liquid/scene.hpp"

namespace quillet::liquid {

struct Color {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  float a = 0.0F;
};

// One texel as the sampler unit hands it to a program: unsigned-normalised channels as floats.
struct alignas(16) Texel {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  float a = 0.0F;
};

// One level of a texture: rows of width texels, top row first.
struct TextureLevel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const Texel* texels = nullptr;
};
using TextureView = std::vector<TextureLevel>;  // level 0 first

// The sampler's decoded copy of a B8G8R8A8 mip chain. Levels are decoded when a program is
// about to read them and kept until the next upload.
class DecodedTexture {
 public:
  // A new upload: every level must be decoded again.
  void invalidate() { decoded_.clear(); }
  // Decodes the wanted levels not decoded since the last upload (rows of width x 4 bytes each);
  // the others stay unreadable.
  void decode(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes,
              const std::vector<const std::uint8_t*>& levels, const std::vector<bool>& wanted);
  const TextureView& view() const { return view_; }

 private:
  std::vector<std::vector<Texel>> levels_;
  std::vector<bool> decoded_;
  TextureView view_;
};

// The levels of a chain of `count` the liquid (else the frost) program reads at this scene's scale.
std::vector<bool> levels_read(const Scene& scene, bool liquid, std::size_t count);

// The texture read with an explicit level of detail; (0, 0, 0, 0) without levels.
Color sample_level(const TextureView& texture, float u, float v, float lod);

// Clip-space position of vertex `id` of the full-surface triangle.
std::array<float, 4> vertex_position(std::uint32_t id);

// One pixel at the pixel centre (x, y) of the surface, premultiplied.
Color liquid_pixel(const Scene& scene, const TextureView& desktop, float x, float y);
Color frost_pixel(const Scene& scene, const TextureView& desktop, float x, float y);

// The two levels a level of detail reads, and the weight of the second (none past the last).
struct LevelPair {
  const TextureLevel* first = nullptr;
  const TextureLevel* second = nullptr;
  float t = 0.0F;
};

// What every pixel of one liquid draw shares, worked out once for the draw instead of at each
// pixel: the levels and tap distance of the body and of the controls, the pressed control's box.
struct LiquidDraw {
  LiquidDraw(const Scene& scene, const TextureView& desktop);
  const Scene& scene;
  const TextureView& desktop;
  std::array<LevelPair, 2> levels;  // body, controls
  std::array<float, 2> step{};
  Float4 scaled_close;

  // Where the taps of a pixel that the glass does not bend fall, along one axis of the texture:
  // for each column (row) of the surface, the texels each side and the weight between them.
  struct Axis {
    std::vector<std::int32_t> low, high;
    std::vector<float> weight;
  };
  // [body, controls][first, second level][tap at 0, +step, -step]
  using Axes = std::array<std::array<std::array<Axis, 3>, 2>, 2>;
  Axes columns, rows;  // empty for a surface too large to list
};

// The liquid program over the pixel centres (x + 0.5, y + 0.5), x0 <= x < x1, of one row, eight
// pixels at a time; r, g, b, a for each, exactly the values liquid_pixel gives.
void liquid_row(const LiquidDraw& draw, std::int32_t y, std::int32_t x0, std::int32_t x1, float* rgba);

// What the pixels of one frost draw share. The blur's weights are a weight across times a weight
// down, and a linear read is linear across and then down, so the 81 reads of a pixel come to
// nine reads down its column of weighted sums along texture rows, and every pixel reading that
// texture row shares the row's sums. A row of sums is made when a pixel first needs it, by
// whichever thread gets there first: rows may be drawn from several threads at once.
class FrostDraw {
 public:
  FrostDraw(const Scene& scene, const TextureView& desktop);
  FrostDraw(const FrostDraw&) = delete;
  FrostDraw& operator=(const FrostDraw&) = delete;

  const Scene& scene;
  const TextureView& desktop;

 private:
  friend void frost_row(FrostDraw& draw, std::int32_t y, std::int32_t x0, std::int32_t x1, float* rgba);
  static constexpr int kTaps = 9;
  // Makes the sums of these texture rows (first_row_ <= r <= last_row_) unless made, or waits
  // for another thread making them.
  void make_sums(const std::int32_t* rows, int count);
  // The sums of texture row r: r, g, b, a for every surface column.
  float* sums(std::int32_t r) const;

  bool listed_ = false;  // else the rows fall back to frost_pixel (no level, or a surface too large)
  std::uint32_t columns_ = 0, rows_ = 0;
  std::array<float, kTaps> weights_{};
  // [tap][surface column]: the texels each side and the weight of the second, across...
  std::vector<std::int32_t> x_low_, x_high_;
  std::vector<float> x_weight_;
  // ...and [surface row][tap] down.
  std::vector<std::int32_t> y_low_, y_high_;
  std::vector<float> y_weight_;
  std::int32_t first_row_ = 0, last_row_ = -1;
  std::unique_ptr<float[]> sums_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> made_;  // per texture row: none, being made, made
  // A thread waiting for a row another makes sleeps here: std::atomic's own wait loses wake-ups
  // with MinGW's libstdc++ (no futex), which left frames waiting for ever.
  std::mutex made_mutex_;
  std::condition_variable made_changed_;
};

// The frost program over the pixel centres (x + 0.5, y + 0.5), x0 <= x < x1, of one row; r, g, b,
// a for each, the values frost_pixel gives within float rounding.
void frost_row(FrostDraw& draw, std::int32_t y, std::int32_t x0, std::int32_t x1, float* rgba);

}  // namespace quillet::liquid
