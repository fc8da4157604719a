// The CPU picture of a composition tree: brushes, the frost effect graph, clips, strokes and
// opacity over a desktop picture. A reference for tests and reviews, not a fast path.
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/testing/composition_model.hpp"

namespace platform {
namespace {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..1
};

using Canvas = std::vector<Rgba>;

// The colour channels are scaled but not multiplied by alpha: the word is taken to be
// premultiplied already. For 0x80400000 that gives a = 128/255 and r = 64/255.
Rgba from_word(std::uint32_t p) {
  return {static_cast<float>((p >> 16) & 0xFF) / 255.0F, static_cast<float>((p >> 8) & 0xFF) / 255.0F,
          static_cast<float>(p & 0xFF) / 255.0F, static_cast<float>(p >> 24) / 255.0F};
}

// Clamps before scaling so that a channel cannot spill into its neighbour's bits, then rounds to
// nearest: 0.5 becomes 127.5 and then 128.
std::uint32_t to_word(const Rgba& c) {
  const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F)); };
  return (byte(c.a) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// Takes a colour with straight alpha and returns it premultiplied. Red 255 with alpha 128 gives r
// and a both about 0.502.
Rgba straight(Color c) {
  const float a = static_cast<float>(c.a) / 255.0F;
  return {static_cast<float>(c.r) / 255.0F * a, static_cast<float>(c.g) / 255.0F * a,
          static_cast<float>(c.b) / 255.0F * a, a};
}

// Source-over with the source scaled by coverage first. Opaque white at coverage 0.25 over opaque
// black gives k = 0.75, so each colour is 0.25 and alpha stays 1.
void over(Rgba& dst, const Rgba& src, float coverage) {
  const float k = 1.0F - src.a * coverage;
  dst = {src.r * coverage + dst.r * k, src.g * coverage + dst.g * k, src.b * coverage + dst.b * k,
         src.a * coverage + dst.a * k};
}

// Null means either that the property is missing or that it holds another type, so callers treat
// both as not set. The pointer leads into the node and must not outlive it.
template <class T>
const T* property(const VisualNode& node, std::string_view name) {
  const auto it = node.properties.find(name);
  return it == node.properties.end() ? nullptr : std::get_if<T>(&it->second);
}

// Coverage of a figure at each pixel: the nonzero rule at 4 x 4 sample points.
std::vector<float> coverage(const PathFigure& figure, std::int32_t width, std::int32_t height) {
  std::vector<float> out(static_cast<std::size_t>(width) * height, 0.0F);
  const auto& p = figure.points;
  // Fewer than three points enclose nothing. The mask is then all zero, which as a clip hides
  // everything.
  if (p.size() < 3) return out;
  for (std::int32_t y = 0; y < height; ++y) {
    for (int sy = 0; sy < 4; ++sy) {
      // The four sample rows lie at 0.125, 0.375, 0.625 and 0.875 of the pixel; the columns below
      // use the same offsets.
      const float fy = static_cast<float>(y) + (static_cast<float>(sy) + 0.5F) / 4.0F;
      std::vector<std::pair<float, int>> crossings;
      for (std::size_t i = 0; i < p.size(); ++i) {
        const Float2 a = p[i], b = p[(i + 1) % p.size()];
        // An edge counts when exactly one end is at or above the sample row. A vertex shared by
        // two edges is thus not counted twice on a pass through it, and horizontal edges drop out,
        // which keeps the division below from dividing by zero.
        if ((a.y <= fy) == (b.y <= fy)) continue;
        crossings.emplace_back(a.x + (fy - a.y) / (b.y - a.y) * (b.x - a.x), a.y < b.y ? 1 : -1);
      }
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        // Going left to right, this sum is the winding number of the span up to the next crossing.
        // Two nested outlines in the same direction give 1, 2, 1, 0, so the inner one stays
        // filled; in opposite directions the middle is 0 and becomes a hole.
        winding += crossings[i].second;
        if (winding == 0) continue;
        const float x0 = crossings[i].first, x1 = crossings[i + 1].first;
        for (std::int32_t x = std::max(0, static_cast<std::int32_t>(std::floor(x0)));
             x < std::min(width, static_cast<std::int32_t>(std::ceil(x1))); ++x) {
          for (int sx = 0; sx < 4; ++sx) {
            const float fx = static_cast<float>(x) + (static_cast<float>(sx) + 0.5F) / 4.0F;
            // Spans are half open, so a sample lying on a crossing belongs to one span only. A
            // pixel collects at most 16 samples, and its coverage does not exceed 1.
            if (fx >= x0 && fx < x1) out[static_cast<std::size_t>(y) * width + x] += 1.0F / 16.0F;
          }
        }
      }
    }
  }
  return out;
}

// Gaussian blur of premultiplied colour; outside the picture is transparent (hard border).
Canvas blur(const Canvas& in, std::int32_t w, std::int32_t h, float sigma) {
  // Written as a negation so that a NaN sigma also returns the picture unchanged.
  if (!(sigma > 0.0F)) return in;
  // The kernel is cut off at three sigma: a sigma of 2 gives radius 6 and 13 weights.
  const int radius = static_cast<int>(std::ceil(3.0F * sigma));
  std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-0.5F * i * i / (sigma * sigma));
  // Scaling the weights to a sum of 1 keeps an even area at its value despite the cut-off tails.
  for (auto& k : kernel) k /= sum;
  const auto pass = [&](const Canvas& src, bool horizontal) {
    Canvas dst(src.size());
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        Rgba acc;
        for (int i = -radius; i <= radius; ++i) {
          const std::int32_t sx = horizontal ? x + i : x, sy = horizontal ? y : y + i;
          // The missing weight is not made up for, and that is what fades the borders. In an even
          // picture much larger than the kernel, a pixel in the first column keeps only a little
          // over half its value.
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          const Rgba& s = src[static_cast<std::size_t>(sy) * w + sx];
          const float k = kernel[i + radius];
          acc = {acc.r + s.r * k, acc.g + s.g * k, acc.b + s.b * k, acc.a + s.a * k};
        }
        dst[static_cast<std::size_t>(y) * w + x] = acc;
      }
    }
    return dst;
  };
  // A Gaussian separates into a row pass and a column pass. At radius 6 that reads 26 samples a
  // pixel instead of 169.
  return pass(pass(in, true), false);
}

// The colour matrix on premultiplied input: un-premultiply, multiply, clamp, premultiply.
void colour_matrix(Canvas& canvas, const std::vector<float>& m) {
  // Expects five rows of four values; a matrix of another size leaves the canvas as it is.
  if (m.size() != 20) return;
  for (auto& c : canvas) {
    const float a = c.a;
    const float r = a > 0 ? c.r / a : 0, g = a > 0 ? c.g / a : 0, b = a > 0 ? c.b / a : 0;
    float out[4];
    for (int col = 0; col < 4; ++col) {
      // Each output takes one column of the matrix: red uses m[0], m[4], m[8], m[12] and the
      // offset m[16]. The clamp comes before the colour is multiplied by the new alpha.
      out[col] = std::clamp(r * m[col] + g * m[4 + col] + b * m[8 + col] + a * m[12 + col] + m[16 + col], 0.0F, 1.0F);
    }
    c = {out[0] * out[3], out[1] * out[3], out[2] * out[3], out[3]};
  }
}

Canvas evaluate(const EffectNode& node, const Canvas& desktop, std::int32_t w, std::int32_t h) {
  if (!node.effect) return desktop;  // the source parameter: the host backdrop
  // Works from the leaf upwards along the first source only. An effect without sources starts from
  // the desktop.
  Canvas in = node.sources.empty() ? desktop : evaluate(node.sources[0], desktop, w, h);
  if (*node.effect == EffectId::gaussian_blur) {
    const auto* sigma = node.properties.empty() ? nullptr : std::get_if<float>(&node.properties[0]);
    return blur(in, w, h, sigma ? *sigma : 0.0F);
  }
  // Any effect other than the blur is applied as a colour matrix if its first property is a list
  // of floats, and otherwise passes its input through.
  if (const auto* m = node.properties.empty() ? nullptr : std::get_if<std::vector<float>>(&node.properties[0])) {
    colour_matrix(in, *m);
  }
  return in;
}

struct Gradient {
  Float2 start, end;
  std::vector<std::pair<float, Rgba>> stops;
  Rgba at(float x, float y) const {
    const float dx = end.x - start.x, dy = end.y - start.y;
    const float len = dx * dx + dy * dy;
    // Projects the point onto the line from start to end. With start (0,0) and end (10,0), x = 2.5
    // gives t = 0.25 for any y. Points beyond the ends take the end colours, and a line of no
    // length gives 0.
    const float t = len > 0 ? std::clamp(((x - start.x) * dx + (y - start.y) * dy) / len, 0.0F, 1.0F) : 0.0F;
    if (stops.empty()) return {};
    if (t <= stops.front().first) return stops.front().second;
    // Stops are searched in stored order, so their offsets have to rise. Two stops at one offset
    // make a hard edge: t up to it ends at the first colour, and t above it mixes from the second.
    for (std::size_t i = 1; i < stops.size(); ++i) {
      if (t <= stops[i].first) {
        const auto& [o0, c0] = stops[i - 1];
        const auto& [o1, c1] = stops[i];
        const float u = o1 > o0 ? (t - o0) / (o1 - o0) : 0.0F;
        return {c0.r + (c1.r - c0.r) * u, c0.g + (c1.g - c0.g) * u, c0.b + (c1.b - c0.b) * u,
                c0.a + (c1.a - c0.a) * u};
      }
    }
    return stops.back().second;
  }
};

// Draws by looking nodes up by id, starting at the target's root. Canvases and masks all have the
// desktop's size and are indexed y * w_ + x, so the desktop picture must hold width * height
// pixels. The model is held by reference and must outlive the renderer.
class Renderer {
 public:
  Renderer(const CompositionModel& model, const Picture& desktop) : model_(model), w_(desktop.width), h_(desktop.height) {
    desktop_.reserve(desktop.pixels.size());
    for (const auto p : desktop.pixels) desktop_.push_back(from_word(p));
  }

  // A target that is gone or has no "Root" yields the plain desktop.
  Canvas draw(ObjectId target) {
    Canvas out = desktop_;
    const auto t = model_.node(target);
    if (!t) return out;
    const auto* root_id = property<ObjectId>(*t, "Root");
    if (root_id == nullptr) return out;
    draw_visual(out, *root_id, 1.0F, nullptr);
    return out;
  }

 private:
  std::optional<VisualNode> node(ObjectId id) const { return model_.node(id); }

  // Follows the geometry's "Path" to the path node and reads the "Figure" that create_path stored
  // there. A break anywhere in the chain gives no figure.
  std::optional<PathFigure> figure_of_geometry(ObjectId geometry) const {
    const auto g = node(geometry);
    if (!g) return std::nullopt;
    const auto* path = property<ObjectId>(*g, "Path");
    if (path == nullptr) return std::nullopt;
    const auto p = node(*path);
    if (!p) return std::nullopt;
    const auto* figure = property<PathFigure>(*p, "Figure");
    return figure ? std::optional(*figure) : std::nullopt;
  }

  Gradient gradient(const VisualNode& brush) const {
    Gradient g;
    if (const auto* s = property<Float2>(brush, "StartPoint")) g.start = *s;
    if (const auto* e = property<Float2>(brush, "EndPoint")) g.end = *e;
    for (const auto stop_id : brush.children) {
      const auto stop = node(stop_id);
      if (!stop) continue;
      const auto* offset = property<float>(*stop, "Offset");
      const auto* colour = property<Color>(*stop, "Color");
      // A stop without an offset counts as 0 and one without a colour as transparent. Colours are
      // premultiplied here, so the mixing in at() works on premultiplied values.
      g.stops.emplace_back(offset ? *offset : 0.0F, colour ? straight(*colour) : Rgba{});
    }
    return g;
  }

  // Paints a brush over the area (0, 0, size) of `out`, weighted by `mask`.
  void paint(Canvas& out, ObjectId brush_id, Float2 size, float opacity, const std::vector<float>* mask) {
    const auto brush = node(brush_id);
    if (!brush) return;
    const Canvas* source = nullptr;
    Canvas effect;
    std::optional<Gradient> g;
    if (brush->kind == VisualKind::host_backdrop_brush) {
      // Reads the desktop as it was before drawing, not `out`, so visuals painted earlier do not
      // show through the backdrop.
      source = &desktop_;
    } else if (brush->kind == VisualKind::effect_brush && brush->effect) {
      // Evaluated over the whole picture and cut to size afterwards, so a blur near the visual's
      // edge still takes in the pixels beyond it.
      effect = evaluate(*brush->effect, desktop_, w_, h_);
      source = &effect;
    } else if (brush->kind == VisualKind::linear_gradient_brush) {
      g = gradient(*brush);
    } else {
      return;
    }
    // A part pixel counts as a whole one: a width of 10.2 paints 11 columns. A visual without a
    // size paints nothing.
    const std::int32_t right = std::min(w_, static_cast<std::int32_t>(std::ceil(size.x)));
    const std::int32_t bottom = std::min(h_, static_cast<std::int32_t>(std::ceil(size.y)));
    for (std::int32_t y = 0; y < bottom; ++y) {
      for (std::int32_t x = 0; x < right; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w_ + x;
        const float cover = opacity * (mask ? (*mask)[i] : 1.0F);
        if (cover <= 0.0F) continue;
        const Rgba c = source ? (*source)[i] : g->at(static_cast<float>(x) + 0.5F, static_cast<float>(y) + 0.5F);
        over(out[i], c, cover);
      }
    }
  }

  // A stroke of `thickness` along the figure's closed outline, 4 x 4 samples a pixel.
  void stroke(Canvas& out, const PathFigure& figure, float thickness, const Gradient& g, float opacity,
              const std::vector<float>* mask) {
    const auto& p = figure.points;
    if (p.size() < 2 || !(thickness > 0.0F)) return;
    const float half = thickness / 2.0F;
    for (std::size_t s = 0; s < p.size(); ++s) {
      const Float2 a = p[s], b = p[(s + 1) % p.size()];
      // The segment's bounding box is widened by half the thickness and cut to the picture, so
      // only pixels the stroke can reach are sampled.
      const std::int32_t x0 = std::max(0, static_cast<std::int32_t>(std::floor(std::min(a.x, b.x) - half)));
      const std::int32_t x1 = std::min(w_, static_cast<std::int32_t>(std::ceil(std::max(a.x, b.x) + half)));
      const std::int32_t y0 = std::max(0, static_cast<std::int32_t>(std::floor(std::min(a.y, b.y) - half)));
      const std::int32_t y1 = std::min(h_, static_cast<std::int32_t>(std::ceil(std::max(a.y, b.y) + half)));
      const float dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
      for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = x0; x < x1; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * w_ + x;
          if (touched_[i] == stamp_) continue;  // each pixel once per stroke
          int inside = 0;
          for (int sy = 0; sy < 4; ++sy) {
            for (int sx = 0; sx < 4; ++sx) {
              const float fx = static_cast<float>(x) + (static_cast<float>(sx) + 0.5F) / 4.0F;
              const float fy = static_cast<float>(y) + (static_cast<float>(sy) + 0.5F) / 4.0F;
              // Finds the nearest point of the segment. The clamp makes distances beyond an end
              // count from the end point, which rounds the corners where two segments meet.
              const float t = len > 0 ? std::clamp(((fx - a.x) * dx + (fy - a.y) * dy) / len, 0.0F, 1.0F) : 0.0F;
              const float ex = a.x + t * dx - fx, ey = a.y + t * dy - fy;
              if (ex * ex + ey * ey <= half * half) ++inside;
            }
          }
          // A pixel this segment misses is not stamped, so a later segment can still paint it. The
          // first segment that reaches a pixel decides its coverage.
          if (inside == 0) continue;
          touched_[i] = stamp_;
          const float cover = opacity * static_cast<float>(inside) / 16.0F * (mask ? (*mask)[i] : 1.0F);
          over(out[i], g.at(static_cast<float>(x) + 0.5F, static_cast<float>(y) + 0.5F), cover);
        }
      }
    }
  }

  // Opacity and mask pass down the tree: a parent at 0.5 and a child at 0.5 draw the child at
  // 0.25. Each brush is blended straight onto `out`, the visual's own content before its children,
  // so children lie on top.
  void draw_visual(Canvas& out, ObjectId id, float opacity, const std::vector<float>* mask) {
    const auto v = node(id);
    if (!v) return;
    // An unset "IsVisible" counts as visible. A hidden visual returns here, which hides its
    // children too.
    if (const auto* visible = property<bool>(*v, "IsVisible"); visible && !*visible) return;
    if (const auto* own = property<float>(*v, "Opacity")) opacity *= *own;
    if (opacity <= 0.0F) return;
    // Lives in this call's frame because `mask` may point to it while the children are drawn.
    std::vector<float> clip;
    if (const auto* clip_id = property<ObjectId>(*v, "Clip")) {
      if (const auto c = node(*clip_id)) {
        if (const auto* geometry = property<ObjectId>(*c, "Geometry")) {
          const auto figure = figure_of_geometry(*geometry);
          // A clip geometry without a figure gives an all-zero mask and hides the visual and its
          // children. A clip without a "Geometry" leaves the inherited mask in force.
          clip = figure ? coverage(*figure, w_, h_) : std::vector<float>(static_cast<std::size_t>(w_) * h_, 0.0F);
          if (mask) {
            for (std::size_t i = 0; i < clip.size(); ++i) clip[i] *= (*mask)[i];
          }
          mask = &clip;
        }
      }
    }
    const Float2 size = property<Float2>(*v, "Size") ? *property<Float2>(*v, "Size") : Float2{};
    switch (v->kind) {
      case VisualKind::sprite_visual:
        if (const auto* brush = property<ObjectId>(*v, "Brush"); brush && *brush != 0) paint(out, *brush, size, opacity, mask);
        break;
      case VisualKind::shape_visual:
        for (const auto shape_id : v->children) {
          const auto shape = node(shape_id);
          if (!shape) continue;
          const auto* geometry = property<ObjectId>(*shape, "Geometry");
          const auto* brush = property<ObjectId>(*shape, "StrokeBrush");
          const auto* thickness = property<float>(*shape, "StrokeThickness");
          if (!geometry || !brush || !thickness) continue;
          const auto figure = figure_of_geometry(*geometry);
          const auto b = node(*brush);
          if (!figure || !b) continue;
          // Cleared for each shape, so a pixel is painted once within a stroke while strokes of
          // different shapes still blend over each other.
          touched_.assign(static_cast<std::size_t>(w_) * h_, 0);
          stamp_ = 1;
          stroke(out, *figure, *thickness, gradient(*b), opacity, mask);
        }
        break;
      default:
        break;
    }
    for (const auto child : v->children) {
      // The children of a shape visual are shapes and were drawn in the switch above; they are not
      // visuals to descend into.
      if (v->kind != VisualKind::shape_visual) draw_visual(out, child, opacity, mask);
    }
  }

  const CompositionModel& model_;
  std::int32_t w_, h_;
  Canvas desktop_;
  std::vector<std::uint8_t> touched_;
  std::uint8_t stamp_ = 1;
};

}  // namespace

// Each node is fetched under its own lock, so the tree should not be changed by another thread
// during the call if the picture is to show one state.
Picture render_target(const CompositionModel& model, ObjectId target, const Picture& desktop) {
  Renderer renderer(model, desktop);
  const Canvas out = renderer.draw(target);
  Picture picture{desktop.width, desktop.height, {}};
  picture.pixels.reserve(out.size());
  for (const auto& c : out) picture.pixels.push_back(to_word(c));
  return picture;
}

void fill_figure(Picture& picture, const PathFigure& figure, Color colour) {
  const auto cover = coverage(figure, picture.width, picture.height);
  const Rgba c = straight(colour);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    // Skipping uncovered pixels leaves their words exactly as they were, without a round trip
    // through floats.
    if (cover[i] <= 0.0F) continue;
    Rgba p = from_word(picture.pixels[i]);
    over(p, c, cover[i]);
    picture.pixels[i] = to_word(p);
  }
}

}  // namespace platform
