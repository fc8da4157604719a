// The CPU reference of the liquid-glass programs. Every step keeps the programs' float order;
// the helpers stand for the shader language's intrinsics.
#include "liquid/shaders.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/simd.hpp"
#include "lanes.hpp"

namespace quillet::liquid {

namespace {

struct Vec2 {
  float x = 0.0F;
  float y = 0.0F;
};
struct Vec3 {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
// Subtracting componentwise lets the programs write c - Vec3{l, l, l}, the colour's offset from
// its own grey, which they then scale to change saturation.
Vec3 operator-(Vec3 a, Vec3 b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
Vec3 operator*(Vec3 a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Vec3 operator*(float s, Vec3 a) { return a * s; }
Vec3 operator+(Vec3 a, float s) { return {a.r + s, a.g + s, a.b + s}; }
Vec3 operator+(float s, Vec3 a) { return a + s; }
Vec3 operator-(float s, Vec3 a) { return {s - a.r, s - a.g, s - a.b}; }

float saturate(float v) { return std::clamp(v, 0.0F, 1.0F); }
Vec3 saturate(Vec3 c) { return {saturate(c.r), saturate(c.g), saturate(c.b)}; }
// Takes t already clamped to 0..1; outside that range the cubic overshoots, so callers saturate or
// min first. The slope is zero at both ends: 0.25 gives 0.15625 and 0.5 gives 0.5.
float smoothstep(float t) { return t * t * (3.0F - 2.0F * t); }
// The three weights add up to 1, so a grey keeps its value. The contrast step in liquid_pixel
// depends on this when it solves for a target luminance.
float luminance(Vec3 c) { return c.r * 0.2126F + c.g * 0.7152F + c.b * 0.0722F; }
float frac(float v) { return v - std::floor(v); }

constexpr float kUnorm = 1.0F / 255.0F;

// Linear between the four texels around (u, v), addressed at texel centres and clamped.
[[gnu::always_inline]] inline Texel bilinear(const TextureLevel& level, float u, float v) {
  // The sizes are made signed so that w - 1 and the index -1 left of the first texel compare
  // correctly in the clamps below.
  const auto w = static_cast<std::int32_t>(level.width);
  const auto h = static_cast<std::int32_t>(level.height);
  // The half texel moves texel centres onto whole numbers. With a width of 4, u = 0.5 gives x =
  // 1.5, so texels 1 and 2 each weigh half; u = 0 gives x = -0.5, where both indices clamp to
  // texel 0.
  const float x = u * static_cast<float>(w) - 0.5F;
  const float y = v * static_cast<float>(h) - 0.5F;
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const float tx = x - fx;
  const float ty = y - fy;
  // The float is bounded before the cast because converting a value that does not fit an int32 is
  // undefined. The lower bound of -2 still leaves ix + 1 at -1, so both columns land on texel 0
  // far to the left.
  const auto ix = static_cast<std::int32_t>(std::clamp(fx, -2.0F, 65536.0F));
  const auto iy = static_cast<std::int32_t>(std::clamp(fy, -2.0F, 65536.0F));
  const std::int32_t x0 = std::clamp(ix, 0, w - 1), x1 = std::clamp(ix + 1, 0, w - 1);
  const std::int32_t y0 = std::clamp(iy, 0, h - 1), y1 = std::clamp(iy + 1, 0, h - 1);
  // Rows are packed without padding, so the level's width is also its stride in texels.
  const Texel* r0 = level.texels + static_cast<std::size_t>(y0) * level.width;
  const Texel* r1 = level.texels + static_cast<std::size_t>(y1) * level.width;
  const Texel &a = r0[x0], &b = r0[x1], &c = r1[x0], &d = r1[x1];
  auto mix = [&](float p, float q, float r, float s) {
    const float top = p + (q - p) * tx;
    const float bottom = r + (s - r) * tx;
    return top + (bottom - top) * ty;
  };
  return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b), mix(a.a, b.a, c.a, d.a)};
}

// The levels a level of detail reads in a chain of `count`: the first, the second and the
// weight of the second.
struct LevelIndices {
  std::size_t first = 0;
  std::size_t second = 0;
  float t = 0.0F;
};

// A count of 5 and a lod of 2.25 give levels 2 and 3 with weight 0.25; a lod of 9 is held at 4 and
// gives level 4 twice with weight 0. The count must be at least 1, since count - 1 is unsigned;
// both callers handle an empty chain first.
LevelIndices levels_for_count(std::size_t count, float lod) {
  const float top = static_cast<float>(count - 1);
  // NaN is replaced first because clamp would hand it through to the integer cast.
  const float l = std::clamp(std::isnan(lod) ? 0.0F : lod, 0.0F, top);
  const auto l0 = static_cast<std::size_t>(l);
  return {l0, std::min(l0 + 1, count - 1), l - static_cast<float>(l0)};
}

// The level of detail of the liquid program's taps: the body blurs more than the controls.
float liquid_lod(float scale, bool body) { return std::max(std::log2(scale) + (body ? 3.25F : 1.25F), 0.0F); }

// The second level is left null when it would add nothing, at a whole lod or at the last level,
// and that null is what lets the readers skip half the work. The pair points at the texture's own
// entries, so they must stay in place while it is used.
LevelPair levels_for(const TextureView& texture, float lod) {
  if (texture.empty()) return {};
  const LevelIndices i = levels_for_count(texture.size(), lod);
  return {&texture[i.first], i.t == 0.0F || i.second == i.first ? nullptr : &texture[i.second], i.t};
}

// Trilinear read: one bilinear read per level, then a blend by the pair's weight. A pair from an
// empty texture has no first level and yields a default texel, so callers need no check of their
// own.
[[gnu::always_inline]] inline Texel read_levels(const LevelPair& pair, float u, float v) {
  if (pair.first == nullptr) return {};
  const Texel a = bilinear(*pair.first, u, v);
  if (pair.second == nullptr) return a;
  const Texel b = bilinear(*pair.second, u, v);
  const float t = pair.t;
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The screen-to-texture mapping of a surface point, read at one level of detail.
struct Mapping {
  // The window's origin, then the origin and size of the captured area. The levels are resolved
  // once here, so the many taps of one pixel share the lod work.
  float wx, wy, cx, cy, cw, ch;
  LevelPair levels;
  Mapping(const Scene& s, const TextureView& texture, float lod)
      : wx(s.window.x), wy(s.window.y), cx(s.capture.x), cy(s.capture.y), cw(s.capture.z), ch(s.capture.w),
        levels(levels_for(texture, lod)) {}
  [[gnu::always_inline]] Vec3 read(float x, float y) const {
    // Adding the window's origin and taking away the capture's turns a surface point into a
    // fraction of the capture. With the window at 100, the capture at 0 and 1920 wide, x = 860
    // reads u = 0.5. Points outside the capture repeat its border texels.
    const Texel c = read_levels(levels, (x + wx - cx) / cw, (y + wy - cy) / ch);
    return {c.r, c.g, c.b};
  }
};

// d is negative inside the contour and positive outside, and n points outwards. edge is the
// nearest edge's index within its contour, or -1 when none was measured or none lay within the
// search radius; t is the position along that edge from 0 to 1.
struct Distance {
  float d = 0.0F;
  Vec2 n;
  int edge = -1;
  float t = 0.0F;
};

// Distance to the nearest side of the box, positive inside, the opposite sign to Distance::d. For
// a box from 0 to 100 both ways, (10, 50) gives 10 and (-3, 50) gives -3.
float box_distance(const Float4& b, float x, float y) { return std::min({x - b.x, y - b.y, b.z - x, b.w - y}); }

// Finds the nearest edge and, in the same loop, counts the edges crossed by a ray going right from
// the point to tell inside from outside. lanes::signed_distance is the eight-wide twin, so a
// change in one must be made in the other to keep their results alike.
Distance signed_distance(const Scene& s, std::size_t i, float qx, float qy, bool shortcut, float radius_scale) {
  const Float4& b = s.bounds[i];
  const Float4& sh = s.shapes[i];
  const float box = box_distance(b, qx, qy);
  // A point deeper inside the box than window.w skips the edges and takes the box distance with a
  // normal pointing up. Its edge of -1 keeps smooth_normal from touching that normal.
  if (shortcut && box > s.window.w) return {-box, {0.0F, -1.0F}, -1, 0.0F};
  const auto first = static_cast<int>(sh.x);
  const auto n = static_cast<int>(sh.y);
  // Edges farther away than this are ignored. With window.z = 1 and sh.w = 10 the radius is 17. A
  // radius_scale below 1 widens it, because a shrunken contour is measured in its unscaled size:
  // 0.5 makes it 33.
  const float radius = std::max(s.window.z * sh.w * 1.6F, 0.5F) / radius_scale + 1.0F;
  // Starting at the squared radius caps the result: when no edge is nearer, the length is the
  // radius, the normal is zero and the edge stays -1.
  float best = radius * radius;
  Vec2 best_vector;
  int best_edge = -1;
  float best_t = 0.0F;
  bool inside = false;
  // Edges are tested in groups of eight, each with its own box in segment_bounds, so a far group
  // costs one test. Those boxes must enclose their edges, and a contour may have at most 8 *
  // kGroupsPerContour of them.
  for (int g = 0; g * 8 < n; ++g) {
    const Float4& gb = s.segment_bounds[i * kGroupsPerContour + static_cast<std::size_t>(g)];
    const float dx = std::max({gb.x - qx, 0.0F, qx - gb.z});
    const float dy = std::max({gb.y - qy, 0.0F, qy - gb.w});
    // A group whose box spans this row and does not lie wholly to the left may cross the ray. It
    // must be visited even when far away, or the inside flag would miss a flip. The 0.01 below is
    // slack for rounding.
    const bool crossable = gb.y <= qy && qy <= gb.w && qx <= gb.z;
    if (dx * dx + dy * dy > best + 0.01F && !crossable) continue;
    const int last = std::min(g * 8 + 8, n);
    for (int j = g * 8; j < last; ++j) {
      const Float4& a = s.vertices[static_cast<std::size_t>(first + j)];
      // The modulo joins the last vertex to the first, closing the contour.
      const Float4& c = s.vertices[static_cast<std::size_t>(first + (j + 1) % n)];
      const float ex = c.x - a.x;
      const float ey = c.y - a.y;
      // Projects the point on the edge and holds it between the ends. The floor on the squared
      // length keeps an edge of zero length from dividing by zero; it then counts as its start
      // point.
      const float t = saturate(((qx - a.x) * ex + (qy - a.y) * ey) / std::max(ex * ex + ey * ey, 1e-5F));
      const float vx = qx - (a.x + ex * t);
      const float vy = qy - (a.y + ey * t);
      const float dd = vx * vx + vy * vy;
      // Being strict, this keeps the earlier edge on a tie, as at a shared vertex.
      if (dd < best) {
        best = dd;
        best_vector = {vx, vy};
        best_edge = j;
        best_t = t;
      }
      // Comparing both ends with the same strict test counts a vertex lying on the row once rather
      // than twice. The ends being on different sides also means ey is not zero when the division
      // runs.
      if ((qy < a.y) != (qy < c.y) && qx < a.x + (qy - a.y) * ex / ey) inside = !inside;
    }
  }
  const float length = std::sqrt(best);
  // The floor keeps a point lying on the edge from dividing by zero; within about 0.003 of the
  // edge the normal comes out shorter than one.
  const float inv = 1.0F / std::sqrt(std::max(best, 1e-5F));
  Distance out{inside ? -length : length, {best_vector.x * inv, best_vector.y * inv}, best_edge, best_t};
  // The vector runs from the edge to the point, which is inwards for an inside point, so it is
  // turned to keep normals outward.
  if (inside) out.n = {-out.n.x, -out.n.y};
  return out;
}

// Blends the vertex normals along the nearest edge when both are smooth.
void smooth_normal(const Scene& s, std::size_t i, Distance& dist) {
  // Without a measured edge there are no vertices to blend, and the normal already set is kept.
  if (dist.edge < 0) return;
  const auto first = static_cast<int>(s.shapes[i].x);
  const auto n = static_cast<int>(s.shapes[i].y);
  const Float4& a = s.vertices[static_cast<std::size_t>(first + dist.edge)];
  const Float4& c = s.vertices[static_cast<std::size_t>(first + (dist.edge + 1) % n)];
  // z and w of a vertex hold its normal, and a length near zero there marks one without a smooth
  // normal. If either end lacks one, the geometric normal stays, which keeps corners sharp.
  // Halfway between (1, 0) and (0, 1) the blend (0.5, 0.5) is stretched back to about (0.707,
  // 0.707).
  if (a.z * a.z + a.w * a.w > 0.5F && c.z * c.z + c.w * c.w > 0.5F) {
    const float x = a.z + (c.z - a.z) * dist.t;
    const float y = a.w + (c.w - a.w) * dist.t;
    const float inv = 1.0F / std::sqrt(x * x + y * y);
    dist.n = {x * inv, y * inv};
  }
}

// The margin of one pixel lets in the pixels just outside the box that are still partly covered,
// since coverage runs out half a pixel beyond the contour.
bool within(const Float4& b, float x, float y) {
  return x >= b.x - 1.0F && x <= b.z + 1.0F && y >= b.y - 1.0F && y <= b.w + 1.0F;
}

// Colour is premultiplied by alpha, which matches the all-zero result for an uncovered pixel.
Color output(Vec3 c, float alpha) { return {c.r * alpha, c.g * alpha, c.b * alpha, alpha}; }

}  // namespace

// Turns the wanted levels into float texels and keeps them across calls, so a level asked for
// again is not decoded twice. sizes and levels must run in parallel. The view points into levels_,
// so it is usable only as long as this object's storage stands.
void DecodedTexture::decode(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes,
                            const std::vector<const std::uint8_t*>& levels, const std::vector<bool>& wanted) {
  // A different number of levels drops every decoded mark, so the levels are read afresh.
  if (decoded_.size() != levels.size()) {
    decoded_.assign(levels.size(), false);
    levels_.resize(levels.size());
  }
  view_.resize(levels.size());
  for (std::size_t l = 0; l < levels.size(); ++l) {
    // Sizes are set before the skip, so a level that is not decoded still has its place and
    // dimensions in the chain. Whoever reads the view must have asked for the levels it will
    // touch.
    view_[l].width = sizes[l].first;
    view_[l].height = sizes[l].second;
    if (decoded_[l] || l >= wanted.size() || !wanted[l]) continue;
    const std::size_t count = static_cast<std::size_t>(sizes[l].first) * sizes[l].second;
    auto& out = levels_[l];
    out.resize(count);
    const std::uint8_t* in = levels[l];
    for (std::size_t i = 0; i < count; ++i) {
      // The bytes come as blue, green, red, alpha, so the first and third trade places. A byte of
      // 255 becomes 1.
      out[i] = {in[i * 4 + 2] * kUnorm, in[i * 4 + 1] * kUnorm, in[i * 4] * kUnorm, in[i * 4 + 3] * kUnorm};
    }
    view_[l].texels = out.data();
    decoded_[l] = true;
  }
}

// Must cover what the pixel programs read later, so it uses the same lod and index functions they
// do. At a scale of 1 the body's lod of 3.25 needs levels 3 and 4 and the controls' 1.25 needs 1
// and 2, given a chain that long.
std::vector<bool> levels_read(const Scene& scene, bool liquid, std::size_t count) {
  std::vector<bool> wanted(count, false);
  if (count == 0) return wanted;
  if (!liquid) {
    // The frost program reads at a lod of 0, so the first level is enough.
    wanted[0] = true;
    return wanted;
  }
  for (const bool body : {true, false}) {
    const LevelIndices pair = levels_for_count(count, liquid_lod(scene.window.z, body));
    wanted[pair.first] = true;
    wanted[pair.second] = true;
  }
  return wanted;
}

Color sample_level(const TextureView& texture, float u, float v, float lod) {
  const Texel c = read_levels(levels_for(texture, lod), u, v);
  return {c.r, c.g, c.b, c.a};
}

// Ids 0, 1 and 2 give (-1, 1), (3, 1) and (-1, -3): one triangle that covers the whole clip
// square, with no diagonal seam and no vertex buffer.
std::array<float, 4> vertex_position(std::uint32_t id) {
  const auto x = static_cast<float>((id << 1U) & 2U);
  const auto y = static_cast<float>(id & 2U);
  return {x * 2.0F - 1.0F, 1.0F - y * 2.0F, 0.0F, 1.0F};
}

Color liquid_pixel(const Scene& s, const TextureView& desktop, float px, float py) {
  std::size_t i = 0;
  // The first contour that has vertices and whose widened box holds the pixel wins, in the order
  // 0, 1, 2. contour_at repeats this choice, and the two must agree.
  if (s.shapes[0].y > 0.0F && within(s.bounds[0], px, py)) {
    i = 0;
  } else if (s.shapes[1].y > 0.0F && within(s.bounds[1], px, py)) {
    i = 1;
  } else {
    const Float4& b = s.bounds[2];
    const float cx = (b.x + b.z) * 0.5F, cy = (b.y + b.w) * 0.5F, k = s.viewport.z;
    // Contour 2 is drawn scaled by viewport.z about its centre, so its box is scaled the same way
    // before the test.
    const Float4 scaled{cx + (b.x - cx) * k, cy + (b.y - cy) * k, cx + (b.z - cx) * k, cy + (b.w - cy) * k};
    if (!(s.shapes[2].y > 0.0F && within(scaled, px, py))) return {};
    i = 2;
  }
  const Float4& b = s.bounds[i];
  const Float4& sh = s.shapes[i];
  const float S = s.window.z;
  const float k = i == 2 ? s.viewport.z : 1.0F;
  const Vec2 centre{(b.x + b.z) * 0.5F, (b.y + b.w) * 0.5F};
  // The pixel is carried back into the unscaled contour, so the vertices never need to move. With
  // a centre of 100 and k = 1.25, pixel 110 is measured at 108.
  const float qx = centre.x + (px - centre.x) / k;
  const float qy = centre.y + (py - centre.y) / k;
  Distance dist = signed_distance(s, i, qx, qy, i < 2, i == 2 ? std::min(k, 1.0F) : 1.0F);
  smooth_normal(s, i, dist);
  const float d = dist.d;
  const Vec2 n = dist.n;
  // Multiplying by k turns the distance back into screen pixels. Coverage then ramps over one
  // pixel: 0.5 on the contour, 1 half a pixel inside and 0 half a pixel outside. sh.z is the
  // contour's own opacity.
  const float alpha = saturate(0.5F - d * k) * sh.z;
  if (alpha <= 0.0F) return {};

  const float W = S * sh.w;
  const float in_dist = std::max(-d * k, 0.0F);
  // x is 1 at the contour and falls to 0 at depth W. The bend follows a quarter circle, steep at
  // the edge and flat inside: x = 1 gives 1, x = 0.6 gives 0.2 and x = 0 gives none.
  const float x = std::max(1.0F - in_dist / std::max(W, 1.0F), 0.0F);
  const float bend = 1.0F - std::sqrt(1.0F - x * x);
  // Grows as contour 2 shrinks: 0 at full size and 1 from k = 0.95 down.
  const float press = i == 2 ? saturate((1.0F - k) * 20.0F) : 0.0F;
  const float lift = 1.25F * bend * W * s.viewport.w;
  const float squeeze = press * s.viewport.w * 0.055F;
  // The desktop is read further inwards along the normal, and a pressed contour also pulls the
  // read towards its centre. At the very edge, with W = 10 and viewport.w = 1, the shift is 12.5
  // pixels.
  const float sx = px + lift * -n.x - (px - centre.x) * squeeze;
  const float sy = py + lift * -n.y - (py - centre.y) * squeeze;

  const bool body = i == 0;
  const float rim_p = body ? 0.65F : 0.55F;
  const float saturation = body ? 1.143F : 1.121F;
  const float brightness = body ? 1.026F : 1.022F;

  const float lod = liquid_lod(S, body);
  // The tap offset follows the blur of the level: three quarters of 2 to the power of the lod, so
  // a lod of 3.25 gives about 7.1 pixels.
  const float step = 0.75F * std::exp2(lod);
  const Mapping map(s, desktop, lod);
  // The centre's 0.4 and four times 0.15 add up to 1, so a flat desktop keeps its brightness.
  Vec3 c = 0.4F * map.read(sx, sy) + 0.15F * (map.read(sx + step, sy) + map.read(sx - step, sy) +
                                               map.read(sx, sy + step) + map.read(sx, sy - step));

  const float l = luminance(c);
  // Stretches the colour away from its own grey, so hue deepens while luminance stays put.
  c = l + (c - Vec3{l, l, l}) * saturation;
  c = 0.05F + 0.95F * c * brightness;

  const float l2 = luminance(c);
  const float t = smoothstep(std::min(in_dist / std::max(std::min(W, 10.0F * S), 1.0F), 1.0F));
  // m is the share of white that brings the luminance up to 0.68: at 0.36 it is 0.32 / 0.64 = 0.5,
  // and 0.36 + 0.5 * 0.64 = 0.68. Brighter pixels get 0. t fades this in from the edge, leaving
  // the rim its contrast, and the floor guards the division near white.
  const float m = t * saturate((0.68F - l2) / std::max(1.0F - l2, 0.001F));
  c = c + m * (1.0F - c);

  // Light falls from the upper left, y growing downwards; l1 is how far the normal faces it and
  // l2b how far it faces away. At most one of them is above zero.
  const float l1 = saturate(n.x * -0.6F + n.y * -0.8F);
  const float l2b = saturate(n.x * 0.6F + n.y * 0.8F);
  // The rim is brightest at the contour and gone 1.6 * S pixels inside it, independent of the
  // bend's width; the glow after it spreads over 1.6 * W instead.
  const float rim = (1.0F - smoothstep(saturate(in_dist / (1.6F * S)))) * rim_p;
  c = c + rim * (0.22F + 0.78F * l1 + 0.35F * l2b);
  const float glow = saturate(1.0F - in_dist / (1.6F * W));
  c = c + 0.16F * glow * glow * rim_p * l1;

  // Runs from 1 at the top of the contour's box to 0 at the bottom, and squaring it gathers the
  // light near the top.
  const float sheen = saturate(1.0F - (py - b.y) / std::max(b.w - b.y, 1.0F));
  c = c + 0.045F * sheen * sheen * rim_p;

  // A soft dark band: s1 rises to 1 at depth 0.5 * W and s2 falls from there to 0 at 1.3 * W. The
  // darkening peaks at 5 percent and vanishes where the edge faces the light.
  const float s1 = smoothstep(saturate(in_dist / (0.5F * W)));
  const float s2 = 1.0F - smoothstep(saturate((in_dist - 0.5F * W) / (0.8F * W)));
  const float shade = 1.0F - 0.05F * s1 * s2 * (1.0F - l1);
  c = c * shade;
  // Contour 2 brightens when enlarged, in full from k = 1.2, and also when pressed.
  if (i == 2) c = c + (0.035F * saturate((k - 1.0F) * 5.0F) + 0.035F * press);

  // Noise from the pixel's position alone, so it does not flicker between frames. Divided by 510
  // it stays within a quarter of an 8-bit step, enough to break up banding in smooth gradients.
  const float r = frac(std::sin(std::floor(px) * 12.9898F + std::floor(py) * 78.233F) * 43758.55F) - 0.5F;
  c = saturate(c + r / 510.0F);
  return output(c, alpha);
}

namespace {

// Gaussian weights of a 9 by 9 grid, row by row, with the centre at index 40. The exponent amounts
// to a deviation of 4/3 of the tap spacing.
struct FrostWeights {
  std::array<float, 81> w{};
  FrostWeights() {
    for (int j = -4; j <= 4; ++j) {
      for (int i = -4; i <= 4; ++i) {
        w[static_cast<std::size_t>((j + 4) * 9 + i + 4)] = std::exp(-static_cast<float>(i * i + j * j) * 9.0F / 32.0F);
      }
    }
  }
};
// Filled during static initialisation, so frost_pixel should not be called from another file's
// static initialiser.
const FrostWeights kFrost;

}  // namespace

// Draws contour 0 without bending, over a wide blur. Here viewport.w chooses the light or dark
// look, while in liquid_pixel it scales the bend.
Color frost_pixel(const Scene& s, const TextureView& desktop, float px, float py) {
  const Distance dist = signed_distance(s, 0, px, py, true, 1.0F);
  const float d = dist.d;
  const float alpha = saturate(0.5F - d);
  if (alpha <= 0.0F) return {};
  const float S = s.window.z;
  const float spacing = 5.25F * S;
  // The grid itself does the blurring, so it reads the sharpest level; levels_read counts on that.
  const Mapping map(s, desktop, 0.0F);
  Vec3 blur;
  for (int j = -4; j <= 4; ++j) {
    for (int i = -4; i <= 4; ++i) {
      const float w = kFrost.w[static_cast<std::size_t>((j + 4) * 9 + i + 4)];
      blur = blur + map.read(px + static_cast<float>(i) * spacing, py + static_cast<float>(j) * spacing) * w;
    }
  }
  // The inverse of the sum of the 81 weights, about 11.158, so the blur keeps the desktop's
  // brightness. It has to change with the weights or the grid.
  blur = blur * 0.08962381F;
  const bool light = s.viewport.w > 0.5F;
  const float saturation = light ? 1.05F : 1.45F;
  const float brightness = light ? 0.28F : 0.38F;
  const Vec3 offset = light ? Vec3{0.675F, 0.684F, 0.695F} : Vec3{0.022F, 0.025F, 0.03F};
  const float l = luminance(blur);
  // Squeezes the desktop into a narrow band above the tint: in red, white ends at 0.955 in the
  // light look and 0.402 in the dark one, before the edge light.
  Vec3 c = saturate((l + (blur - Vec3{l, l, l}) * saturation) * brightness + offset);
  // Edge light, full at the contour and gone S pixels inside.
  const float e = 1.0F - smoothstep(saturate(std::max(-d, 0.0F) / S));
  c = saturate(c + Vec3{0.1F, 0.11F, 0.13F} * e);
  return output(c, alpha);
}

namespace {

namespace simd = base::simd;
using simd::f32x4;
using simd::f32x8;
using simd::i32x8;
using simd::kLanes;
using simd::mask8;

f32x8 saturate(f32x8 v) { return simd::clamp(v, simd::splat(0.0F), simd::splat(1.0F)); }
f32x8 smoothstep(f32x8 t) { return t * t * (3.0F - 2.0F * t); }

// Eight colours held channel by channel, so one operation works on the same channel of all eight
// pixels.
struct Vec3x8 {
  f32x8 r, g, b;
};
Vec3x8 operator+(Vec3x8 a, f32x8 s) { return {a.r + s, a.g + s, a.b + s}; }
Vec3x8 operator*(Vec3x8 a, f32x8 s) { return {a.r * s, a.g * s, a.b * s}; }
f32x8 luminance(const Vec3x8& c) { return c.r * 0.2126F + c.g * 0.7152F + c.b * 0.0722F; }

// Where one level is read for eight points: texel columns and rows and the weights between them.
struct Taps {
  std::int32_t x0[kLanes], x1[kLanes], y0[kLanes], y1[kLanes];
  float tx[kLanes], ty[kLanes];
  const Texel* row0[kLanes];  // the rows y0 and y1 of the level
  const Texel* row1[kLanes];
};

}  // namespace

namespace lanes {

// bilinear()'s addressing along one axis of `size` texels, for eight coordinates at once. The
// clamps of the scalar code come to clamping the whole coordinate into the level (at most 65536
// and 65537 past the first texel); a NaN coordinate reads the last texel, with NaN weights all
// the same.
void address_axis(std::uint32_t size, f32x8 coordinate, std::int32_t* low, std::int32_t* high, float* weight) {
  // The weight is taken before the clamps, as in the scalar code. With 4 texels and a coordinate
  // of 1, x is 3.5: the weight is 0.5 and low and high are both 3, since 4 is held at the last
  // texel.
  const float last = static_cast<float>(size) - 1.0F;
  const f32x8 x = coordinate * static_cast<float>(size) - 0.5F;
  const f32x8 fx = simd::floor(x);
  simd::store(weight, x - fx);
  const f32x8 zero = simd::splat(0.0F);
  simd::store(low, simd::to_int(simd::max(zero, simd::min(simd::splat(std::min(last, 65536.0F)), fx))));
  simd::store(high, simd::to_int(simd::max(zero, simd::min(simd::splat(std::min(last, 65537.0F)), fx + 1.0F))));
}

}  // namespace lanes

namespace {

using lanes::address_axis;
using lanes::Distance8;

// Columns and rows are addressed separately, so shade_lanes can fill the same Taps from its tables
// one axis at a time.
void address(const TextureLevel& level, f32x8 u, f32x8 v, Taps& taps) {
  address_axis(level.width, u, taps.x0, taps.x1, taps.tx);
  address_axis(level.height, v, taps.y0, taps.y1, taps.ty);
  for (int l = 0; l < kLanes; ++l) {
    taps.row0[l] = level.texels + static_cast<std::size_t>(taps.y0[l]) * level.width;
    taps.row1[l] = level.texels + static_cast<std::size_t>(taps.y1[l]) * level.width;
  }
}

f32x4 texel(const Texel* t) {
  f32x4 v;
  // Relies on a Texel being four packed floats in r, g, b, a order. Copying the bytes avoids any
  // demand on the texel's alignment.
  std::memcpy(&v, t, sizeof v);
  return v;
}

// bilinear() of lane l, the four channels together.
f32x4 bilinear(const Taps& taps, int l) {
  const Texel* r0 = taps.row0[l];
  const Texel* r1 = taps.row1[l];
  const f32x4 a = texel(r0 + taps.x0[l]), b = texel(r0 + taps.x1[l]);
  const f32x4 c = texel(r1 + taps.x0[l]), d = texel(r1 + taps.x1[l]);
  const float tx = taps.tx[l], ty = taps.ty[l];
  const f32x4 top = a + (b - a) * tx;
  const f32x4 bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

}  // namespace

// signed_distance() and, with `smooth`, smooth_normal() for eight points of one row (one qy) at once.
Distance8 lanes::signed_distance(const Scene& s, std::size_t i, f32x8 qx, float qy, bool shortcut,
                                 float radius_scale, bool smooth) {
  const Float4& b = s.bounds[i];
  const Float4& sh = s.shapes[i];
  const f32x8 box = simd::min(simd::min(simd::min(qx - b.x, simd::splat(qy - b.y)), b.z - qx), simd::splat(b.w - qy));
  // The shortcut is decided lane by lane. Lanes taking it are left out of the edge search and get
  // the box result put in at the end.
  const mask8 short_cut = shortcut ? box > s.window.w : mask8{};
  const Distance8 outside{-box, simd::splat(0.0F), simd::splat(-1.0F)};
  const mask8 measured = ~short_cut;
  if (!simd::any(measured)) return outside;
  const auto first = static_cast<int>(sh.x);
  const auto n = static_cast<int>(sh.y);
  const float radius = std::max(s.window.z * sh.w * 1.6F, 0.5F) / radius_scale + 1.0F;
  f32x8 best = simd::splat(radius * radius);
  f32x8 best_x = simd::splat(0.0F), best_y = simd::splat(0.0F), best_t = simd::splat(0.0F);
  i32x8 best_edge = simd::splat_i(-1);
  mask8 inside{};
  const f32x8 zero = simd::splat(0.0F);
  for (int g = 0; g * 8 < n; ++g) {
    const Float4& gb = s.segment_bounds[i * kGroupsPerContour + static_cast<std::size_t>(g)];
    const f32x8 dx = simd::max(simd::max(gb.x - qx, zero), qx - gb.z);
    // The eight points share a row, so the vertical tests stay scalar.
    const float dy = std::max({gb.y - qy, 0.0F, qy - gb.w});
    const bool row_crosses = gb.y <= qy && qy <= gb.w;
    const mask8 crossable = row_crosses ? qx <= gb.z : mask8{};
    // A lane leaves a group where the scalar code would continue. It must then neither update its
    // nearest edge nor flip its inside flag, hence active in both masks below.
    const mask8 active = measured & ~((dx * dx + dy * dy > best + 0.01F) & ~crossable);
    if (!simd::any(active)) continue;
    const int last = std::min(g * 8 + 8, n);
    for (int j = g * 8; j < last; ++j) {
      const Float4& a = s.vertices[static_cast<std::size_t>(first + j)];
      const Float4& c = s.vertices[static_cast<std::size_t>(first + (j + 1) % n)];
      const float ex = c.x - a.x;
      const float ey = c.y - a.y;
      const f32x8 t = saturate(((qx - a.x) * ex + (qy - a.y) * ey) / std::max(ex * ex + ey * ey, 1e-5F));
      const f32x8 vx = qx - (a.x + ex * t);
      const float vy_a = qy - a.y;
      const f32x8 vy = qy - (a.y + ey * t);
      const f32x8 dd = vx * vx + vy * vy;
      const mask8 nearer = active & (dd < best);
      best = simd::select(nearer, dd, best);
      best_x = simd::select(nearer, vx, best_x);
      best_y = simd::select(nearer, vy, best_y);
      best_t = simd::select(nearer, t, best_t);
      best_edge = simd::select(nearer, simd::splat_i(j), best_edge);
      // Whether the edge spans the row is one answer for all lanes and also rules out a zero ey;
      // the exclusive or then flips just the lanes left of the crossing.
      if ((qy < a.y) != (qy < c.y)) inside = inside ^ (active & (qx < a.x + vy_a * ex / ey));
    }
  }
  const f32x8 length = simd::sqrt(best);
  const f32x8 inv = 1.0F / simd::sqrt(simd::max(best, simd::splat(1e-5F)));
  Distance8 out{simd::select(inside, -length, length), best_x * inv, best_y * inv};
  out.nx = simd::select(inside, -out.nx, out.nx);
  out.ny = simd::select(inside, -out.ny, out.ny);
  if (!smooth) {
    return {simd::select(short_cut, outside.d, out.d), simd::select(short_cut, outside.nx, out.nx),
            simd::select(short_cut, outside.ny, out.ny)};
  }
  // The smoothed normals, lane by lane where the nearest edge has them at both ends.
  std::int32_t edges[kLanes];
  simd::store(edges, best_edge);
  float nx[kLanes], ny[kLanes], ts[kLanes];
  simd::store(nx, out.nx);
  simd::store(ny, out.ny);
  simd::store(ts, best_t);
  for (int l = 0; l < kLanes; ++l) {
    // smooth_normal uses the edge and t and writes n, so the distance can be left at 0. Shortcut
    // lanes still carry edge -1 and pass unchanged.
    Distance lane{0.0F, {nx[l], ny[l]}, edges[l], ts[l]};
    smooth_normal(s, i, lane);
    nx[l] = lane.n.x;
    ny[l] = lane.n.y;
  }
  out.nx = simd::load(nx);
  out.ny = simd::load(ny);
  return {simd::select(short_cut, outside.d, out.d), simd::select(short_cut, outside.nx, out.nx),
          simd::select(short_cut, outside.ny, out.ny)};
}

namespace {

// Which contour's program draws the pixel (-1: none), as liquid_pixel chooses.
int contour_at(const LiquidDraw& draw, float px, float py) {
  // The same tests in the same order as liquid_pixel, with the scaled box of contour 2 worked out
  // once per draw.
  const Scene& s = draw.scene;
  if (s.shapes[0].y > 0.0F && within(s.bounds[0], px, py)) return 0;
  if (s.shapes[1].y > 0.0F && within(s.bounds[1], px, py)) return 1;
  if (s.shapes[2].y > 0.0F && within(draw.scaled_close, px, py)) return 2;
  return -1;
}

// Eight pixels of one contour; lanes outside it are left transparent.
void shade_lanes(const LiquidDraw& draw, std::size_t i, const float (&xs)[kLanes], float py, const int (&which)[kLanes],
                 float (&out)[kLanes][4]) {
  // From here the steps mirror liquid_pixel, so a change to a constant or the order of a step
  // belongs in both. Otherwise pixels shaded singly where contours meet would differ from their
  // neighbours.
  const Scene& s = draw.scene;
  const Float4& b = s.bounds[i];
  const Float4& sh = s.shapes[i];
  const float S = s.window.z;
  const float k = i == 2 ? s.viewport.z : 1.0F;
  const Vec2 centre{(b.x + b.z) * 0.5F, (b.y + b.w) * 0.5F};
  const f32x8 px = simd::load(xs);
  const f32x8 qx = centre.x + (px - centre.x) / k;
  const float qy = centre.y + (py - centre.y) / k;
  const Distance8 dist = lanes::signed_distance(s, i, qx, qy, i < 2, i == 2 ? std::min(k, 1.0F) : 1.0F, true);
  const f32x8 d = dist.d, nx = dist.nx, ny = dist.ny;
  const f32x8 alpha = saturate(0.5F - d * k) * sh.z;
  std::int32_t ours[kLanes];
  // A lane mask has all bits set for yes, hence -1. Lanes of no contour, and those past the end of
  // the row, carry -1 in which and become 0 here.
  for (int l = 0; l < kLanes; ++l) ours[l] = which[l] == static_cast<int>(i) ? -1 : 0;
  // Negating the test keeps a NaN alpha as drawn, just as the early return in liquid_pixel lets it
  // through.
  const mask8 drawn = ~(alpha <= 0.0F) & simd::load_mask(ours);
  if (!simd::any(drawn)) {
    // out is a reference to the whole array, so sizeof covers all eight pixels and not a pointer.
    std::memset(out, 0, sizeof out);
    return;
  }

  const float W = S * sh.w;
  const f32x8 in_dist = simd::max(-d * k, simd::splat(0.0F));
  const f32x8 x = simd::max(1.0F - in_dist / std::max(W, 1.0F), simd::splat(0.0F));
  const f32x8 bend = 1.0F - simd::sqrt(1.0F - x * x);
  const float press = i == 2 ? std::clamp((1.0F - k) * 20.0F, 0.0F, 1.0F) : 0.0F;
  const f32x8 lift = 1.25F * bend * W * s.viewport.w;
  const float squeeze = press * s.viewport.w * 0.055F;
  const f32x8 sx = px + lift * -nx - (px - centre.x) * squeeze;
  const f32x8 sy = py + lift * -ny - (py - centre.y) * squeeze;

  const bool body = i == 0;
  const float rim_p = body ? 0.65F : 0.55F;
  const float saturation = body ? 1.143F : 1.121F;
  const float brightness = body ? 1.026F : 1.022F;

  // The five taps: centre, right, left, below, above; each from one or two levels.
  const LevelPair& levels = draw.levels[body ? 0 : 1];
  const float step = draw.step[body ? 0 : 1];
  const f32x8 tap_x[5] = {sx, sx + step, sx - step, sx, sx};
  const f32x8 tap_y[5] = {sy, sy, sy, sy + step, sy - step};
  Vec3x8 c{};
  // With no desktop levels the colour stays zero and the lighting is still added over it.
  if (levels.first != nullptr) {
    Taps first[5], second[5];
    // Where the glass does not bend a pixel its taps sit at the pixel's own column and row, whose
    // addresses the draw listed once.
    const int set = body ? 0 : 1;
    const auto column = static_cast<std::size_t>(xs[0] - 0.5F);
    const auto row = static_cast<std::size_t>(py - 0.5F);
    // The tables hold unshifted positions, so they serve only when no lane bends, nothing is
    // squeezed and all eight columns and the row are listed. When the draw left its tables empty,
    // the size tests fail and the addresses are computed below.
    const bool listed = squeeze == 0.0F && !simd::any(~(bend == 0.0F)) && xs[0] >= 0.5F && py >= 0.5F &&
                        column + kLanes <= draw.columns[set][0][0].low.size() &&
                        row < draw.rows[set][0][0].low.size();
    for (int t = 0; t < 5; ++t) {
      if (listed) {
        // Taps 1 and 2 move along the row, 3 and 4 down the column.
        const int along = t == 1 ? 1 : t == 2 ? 2 : 0, down = t == 3 ? 1 : t == 4 ? 2 : 0;
        for (int level = 0; level < 2; ++level) {
          Taps& taps = level == 0 ? first[t] : second[t];
          const LiquidDraw::Axis& x = draw.columns[set][level][along];
          const LiquidDraw::Axis& y = draw.rows[set][level][down];
          // An empty axis means there is no second level, and second[t] is then not read either.
          if (x.low.empty()) continue;
          std::memcpy(taps.x0, &x.low[column], sizeof taps.x0);
          std::memcpy(taps.x1, &x.high[column], sizeof taps.x1);
          std::memcpy(taps.tx, &x.weight[column], sizeof taps.tx);
          const TextureLevel& texture = level == 0 ? *levels.first : *levels.second;
          // All lanes share the row, so one pair of row pointers and one weight are repeated
          // across them.
          std::fill_n(taps.row0, kLanes, texture.texels + static_cast<std::size_t>(y.low[row]) * texture.width);
          std::fill_n(taps.row1, kLanes, texture.texels + static_cast<std::size_t>(y.high[row]) * texture.width);
          std::fill_n(taps.ty, kLanes, y.weight[row]);
        }
        continue;
      }
      // The same mapping as Mapping::read, for eight points.
      const f32x8 u = (tap_x[t] + s.window.x - s.capture.x) / s.capture.z;
      const f32x8 v = (tap_y[t] + s.window.y - s.capture.y) / s.capture.w;
      address(*levels.first, u, v, first[t]);
      if (levels.second != nullptr) address(*levels.second, u, v, second[t]);
    }
    float rs[kLanes], gs[kLanes], bs[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      f32x4 read[5];
      for (int t = 0; t < 5; ++t) {
        // Fetching goes lane by lane because each lane reads its own texels; the channels of a
        // texel are blended together instead.
        read[t] = bilinear(first[t], l);
        if (levels.second != nullptr) {
          const f32x4 next = bilinear(second[t], l);
          read[t] = read[t] + (next - read[t]) * levels.t;
        }
      }
      // Alpha is summed along with the colour and then dropped.
      const f32x4 sum = read[0] * 0.4F + (read[1] + read[2] + read[3] + read[4]) * 0.15F;
      rs[l] = sum[0];
      gs[l] = sum[1];
      bs[l] = sum[2];
    }
    c = {simd::load(rs), simd::load(gs), simd::load(bs)};
  }

  const f32x8 l = luminance(c);
  c = {l + (c.r - l) * saturation, l + (c.g - l) * saturation, l + (c.b - l) * saturation};
  c = c * simd::splat(0.95F) * simd::splat(brightness) + simd::splat(0.05F);

  const f32x8 l2 = luminance(c);
  const f32x8 t = smoothstep(simd::min(in_dist / std::max(std::min(W, 10.0F * S), 1.0F), simd::splat(1.0F)));
  const f32x8 m = t * saturate((0.68F - l2) / simd::max(1.0F - l2, simd::splat(0.001F)));
  c = {c.r + (1.0F - c.r) * m, c.g + (1.0F - c.g) * m, c.b + (1.0F - c.b) * m};

  const f32x8 l1 = saturate(nx * -0.6F + ny * -0.8F);
  const f32x8 l2b = saturate(nx * 0.6F + ny * 0.8F);
  const f32x8 rim = (1.0F - smoothstep(saturate(in_dist / (1.6F * S)))) * rim_p;
  c = c + rim * (0.22F + 0.78F * l1 + 0.35F * l2b);
  const f32x8 glow = saturate(1.0F - in_dist / (1.6F * W));
  c = c + 0.16F * glow * glow * rim_p * l1;

  const float sheen = std::clamp(1.0F - (py - b.y) / std::max(b.w - b.y, 1.0F), 0.0F, 1.0F);
  c = c + simd::splat(0.045F * sheen * sheen * rim_p);

  const f32x8 s1 = smoothstep(saturate(in_dist / (0.5F * W)));
  const f32x8 s2 = 1.0F - smoothstep(saturate((in_dist - 0.5F * W) / (0.8F * W)));
  const f32x8 shade = 1.0F - 0.05F * s1 * s2 * (1.0F - l1);
  c = c * shade;
  if (i == 2) c = c + simd::splat(0.035F * std::clamp((k - 1.0F) * 5.0F, 0.0F, 1.0F) + 0.035F * press);

  // Pixel centres are whole plus a half (surfaces are far below 2^22 pixels a side), so taking
  // the half away is their floor.
  float dither[kLanes];
  const float row = (py - 0.5F) * 78.233F;
  for (int lane = 0; lane < kLanes; ++lane) {
    dither[lane] = frac(std::sin((xs[lane] - 0.5F) * 12.9898F + row) * 43758.55F) - 0.5F;
  }
  const f32x8 r = simd::load(dither);
  c = {saturate(c.r + r / 510.0F), saturate(c.g + r / 510.0F), saturate(c.b + r / 510.0F)};
  const f32x8 none = simd::splat(0.0F);
  // Undrawn lanes were computed along with the rest, so they are set to zero here, colour and
  // alpha alike.
  const f32x8 a = simd::select(drawn, alpha, none);
  const Vec3x8 premultiplied{simd::select(drawn, c.r * alpha, none), simd::select(drawn, c.g * alpha, none),
                             simd::select(drawn, c.b * alpha, none)};
  for (int lane = 0; lane < kLanes; ++lane) {
    out[lane][0] = premultiplied.r[lane];
    out[lane][1] = premultiplied.g[lane];
    out[lane][2] = premultiplied.b[lane];
    out[lane][3] = a[lane];
  }
}

}  // namespace

// Gathers what is the same for every pixel of a draw. Index 0 is the body and 1 the controls, in
// levels and step as in both tables. The levels point at the texture's entries, which must outlast
// the draw.
LiquidDraw::LiquidDraw(const Scene& s, const TextureView& texture) : scene(s), desktop(texture) {
  for (const bool body : {true, false}) {
    const float lod = liquid_lod(s.window.z, body);
    levels[body ? 0 : 1] = levels_for(texture, lod);
    step[body ? 0 : 1] = 0.75F * std::exp2(lod);
  }
  const Float4& b = s.bounds[2];
  const float cx = (b.x + b.z) * 0.5F, cy = (b.y + b.w) * 0.5F, k = s.viewport.z;
  scaled_close = {cx + (b.x - cx) * k, cy + (b.y - cy) * k, cx + (b.z - cx) * k, cy + (b.w - cy) * k};

  // The unbent taps' addresses of every column and row, as shade_lanes would work them out.
  const float width = s.viewport.x, height = s.viewport.y;
  // Written as a negation so that a NaN size also returns. The tables then stay empty, which
  // shade_lanes handles, and the upper limit bounds their memory.
  if (!(width >= 1.0F && width <= 16384.0F && height >= 1.0F && height <= 16384.0F)) return;
  const auto list = [&](Axes& axes, std::size_t count, float origin, float capture_origin, float capture_size,
                        bool across) {
    for (int set = 0; set < 2; ++set) {
      for (int level = 0; level < 2; ++level) {
        const TextureLevel* texture = level == 0 ? levels[set].first : levels[set].second;
        if (texture == nullptr) continue;
        const std::uint32_t size = across ? texture->width : texture->height;
        const float offsets[3] = {0.0F, step[set], -step[set]};
        for (int tap = 0; tap < 3; ++tap) {
          Axis& axis = axes[set][level][tap];
          // Rounded up to whole groups because address_axis writes kLanes values at a time: 1001
          // positions become 1008.
          const std::size_t padded = (count + kLanes - 1) / kLanes * kLanes;
          axis.low.resize(padded);
          axis.high.resize(padded);
          axis.weight.resize(padded);
          for (std::size_t at = 0; at < padded; at += kLanes) {
            float centres[kLanes];
            for (int l = 0; l < kLanes; ++l) centres[l] = static_cast<float>(at + static_cast<std::size_t>(l)) + 0.5F;
            const f32x8 centre = simd::load(centres);
            // Taps 0, 1 and 2 are the centre, plus and minus the step, as in shade_lanes.
            const f32x8 position = tap == 0 ? centre : tap == 1 ? centre + offsets[1] : centre - step[set];
            address_axis(size, (position + origin - capture_origin) / capture_size, &axis.low[at], &axis.high[at],
                         &axis.weight[at]);
          }
        }
      }
    }
  };
  // Groups may start at any column, so one near the right edge reaches past the surface. With a
  // width of 1000 a group starting at 999 needs entries up to 1006, and the extra kLanes provide
  // them. Rows are read one at a time and need none.
  list(columns, static_cast<std::size_t>(std::ceil(width)) + kLanes, s.window.x, s.capture.x, s.capture.z, true);
  list(rows, static_cast<std::size_t>(std::ceil(height)), s.window.y, s.capture.y, s.capture.w, false);
}

// Fills the pixels from x0 up to but not including x1 with premultiplied colour, rgba[0] being the
// red of x0. The buffer needs (x1 - x0) * 4 floats, and an empty range writes nothing.
void liquid_row(const LiquidDraw& draw, std::int32_t y, std::int32_t x0, std::int32_t x1, float* rgba) {
  const float py = static_cast<float>(y) + 0.5F;
  for (std::int32_t x = x0; x < x1; x += kLanes) {
    // The last group may be short: 19 pixels go as 8, 8 and 3.
    const int count = static_cast<int>(std::min<std::int32_t>(kLanes, x1 - x));
    float xs[kLanes];
    int which[kLanes];
    int shared = -1;
    bool mixed = false;
    for (int l = 0; l < kLanes; ++l) {
      // Lanes past the end get a position too, since shade_lanes loads all eight, but their
      // contour of -1 keeps them undrawn.
      xs[l] = static_cast<float>(x + l) + 0.5F;
      which[l] = l < count ? contour_at(draw, xs[l], py) : -1;
      if (which[l] < 0) continue;
      if (shared < 0) shared = which[l];
      // shade_lanes handles one contour at a time, so a group touching two of them cannot use it.
      // Pixels of no contour do not count as mixed.
      mixed = mixed || which[l] != shared;
    }
    float* out = rgba + static_cast<std::size_t>(x - x0) * 4;
    if (shared < 0) {
      std::fill(out, out + count * 4, 0.0F);
    } else if (mixed) {
      // Where contours meet within eight pixels, each pixel on its own.
      for (int l = 0; l < count; ++l) {
        const Color c = liquid_pixel(draw.scene, draw.desktop, xs[l], py);
        out[l * 4] = c.r;
        out[l * 4 + 1] = c.g;
        out[l * 4 + 2] = c.b;
        out[l * 4 + 3] = c.a;
      }
    } else {
      // shade_lanes writes all eight lanes, so it fills a local array and just the pixels before
      // x1 are copied on.
      float lanes[kLanes][4];
      shade_lanes(draw, static_cast<std::size_t>(shared), xs, py, which, lanes);
      std::copy_n(&lanes[0][0], count * 4, out);
    }
  }
}

}  // namespace quillet::liquid
