// The liquid-glass programs in the shading language the GPU build compiles (shader model 5.0);
// the CPU back end runs the same programs as shaders.cpp.
#include "liquid/renderer.hpp"

namespace quillet::liquid {

namespace {

// Holds the shader sources for two looks, liquid glass and frost, and joins them into whole
// programs. A single vertex program covers the target, while the pixel programs share one block
// with the scene layout, the desktop reads and the distance to a contour. Liquid glass bends and
// lights the desktop in one pass; frost needs two, sums along the picture's rows first and then a
// read down those sums. The pixel sources are joined on first use and handed out as views into
// static strings.
constexpr std::string_view kVertex = R"hlsl(
float4 main(uint id : SV_VertexID) : SV_Position {
  float x = (float)((id << 1) & 2);
  float y = (float)(id & 2);
  return float4(x * 2.0 - 1.0, 1.0 - y * 2.0, 0.0, 1.0);
}
)hlsl";

// The element offsets follow from the layout: window, capture and viewport fill 0 to 2, shapes
// start at 3, bounds at 6, vertices at 9 and segmentBounds at 9 + 384 = 393. Resizing an array in
// Scene means moving these and the C++ Scene with it. A shape has 16 groups of 8 edges, so at most
// 128 edges. signedDistance skips a group whose box is farther than the best edge so far, except
// where a ray to the right could cross it, since a missed crossing would flip inside and outside.
constexpr std::string_view kCommon = R"hlsl(
cbuffer Scene : register(b0) {
  float4 window;
  float4 capture;
  float4 viewport;
  float4 shapes[3];
  float4 bounds[3];
  float4 vertices[384];
  float4 segmentBounds[48];
};
SamplerState linearClamp : register(s0);
Texture2D<float4> desktop : register(t0);
// The same bytes as Scene, one float4 an element, for the reads at a computed index: compilers
// that copy a whole constant-buffer array for each such read (the one the Windows build runs)
// load one element here.
Buffer<float4> sceneData : register(t1);
float4 shapeAt(int i) { return sceneData.Load(3 + i); }
float4 boundsAt(int i) { return sceneData.Load(6 + i); }
float4 vertexAt(int k) { return sceneData.Load(9 + k); }
float4 segmentBoundsAt(int k) { return sceneData.Load(393 + k); }

static const float3 kLuma = float3(0.2126, 0.7152, 0.0722);
float ease(float t) { return t * t * (3.0 - 2.0 * t); }
float2 uv(float2 x) { return (x + window.xy - capture.xy) / capture.zw; }

// The texels each side of a tap along one axis of `size` texels and the weight of the second.
struct Tap { int low; int high; float t; };
Tap addressTap(float coordinate, float size) {
  float x = coordinate * size - 0.5;
  float fx = floor(x);
  float last = size - 1.0;
  Tap o;
  o.t = x - fx;
  o.low = (int)max(0.0, min(min(last, 65536.0), fx));
  o.high = (int)max(0.0, min(min(last, 65537.0), fx + 1.0));
  return o;
}

// The desktop at (u, v) and a level of detail, read as the CPU back end reads it: the four
// texels around the point in each of the two levels, blended in full float (a sampler's filter
// works in 8 bits on many GPUs, llvmpipe's among them, which put some channels two units off).
float3 bilinearAt(uint level, float2 at) {
  // The level's size from the picture's (GetDimensions at a level that varies by pixel answers
  // wrongly under Wine's wined3d).
  uint w = max((uint)capture.z >> level, 1u);
  uint h = max((uint)capture.w >> level, 1u);
  Tap x = addressTap(at.x, (float)w);
  Tap y = addressTap(at.y, (float)h);
  float3 a = desktop.Load(int3(x.low, y.low, level)).rgb;
  float3 b = desktop.Load(int3(x.high, y.low, level)).rgb;
  float3 c = desktop.Load(int3(x.low, y.high, level)).rgb;
  float3 d = desktop.Load(int3(x.high, y.high, level)).rgb;
  float3 top = a + (b - a) * x.t;
  float3 bottom = c + (d - c) * x.t;
  return top + (bottom - top) * y.t;
}
float3 readLevels(float lod, float2 at) {
  uint w, h, count;
  desktop.GetDimensions(0, w, h, count);
  float l = clamp(lod, 0.0, (float)(count - 1));
  uint first = (uint)l;
  uint second = min(first + 1, count - 1);
  float t = l - (float)first;
  float3 a = bilinearAt(first, at);
  if (t == 0.0 || second == first) return a;
  return a + (bilinearAt(second, at) - a) * t;
}

struct Distance { float d; float2 n; int edge; float t; };

Distance signedDistance(int i, float2 q, bool shortcut, float radiusScale) {
  Distance o;
  float4 b = boundsAt(i);
  float4 sh = shapeAt(i);
  float box = min(min(q.x - b.x, q.y - b.y), min(b.z - q.x, b.w - q.y));
  if (shortcut && box > window.w) { o.d = -box; o.n = float2(0, -1); o.edge = -1; o.t = 0; return o; }
  int first = (int)sh.x;
  int n = (int)sh.y;
  float radius = max(window.z * sh.w * 1.6, 0.5) / radiusScale + 1.0;
  float best = radius * radius;
  float2 bestVector = 0;
  int bestEdge = -1;
  float bestT = 0;
  bool inside = false;
  for (int g = 0; g * 8 < n; ++g) {
    float4 gb = segmentBoundsAt(i * 16 + g);
    float2 outside = max(max(gb.xy - q, 0), q - gb.zw);
    bool crossable = gb.y <= q.y && q.y <= gb.w && q.x <= gb.z;
    if (dot(outside, outside) > best + 0.01 && !crossable) continue;
    int last = min(g * 8 + 8, n);
    for (int j = g * 8; j < last; ++j) {
      float2 a = vertexAt(first + j).xy;
      float2 c = vertexAt(first + (j + 1) % n).xy;
      float2 e = c - a;
      float t = saturate(dot(q - a, e) / max(dot(e, e), 1e-5));
      float2 v = q - (a + e * t);
      if (dot(v, v) < best) { best = dot(v, v); bestVector = v; bestEdge = j; bestT = t; }
      if ((q.y < a.y) != (q.y < c.y) && q.x < a.x + (q.y - a.y) * e.x / e.y) inside = !inside;
    }
  }
  o.d = inside ? -sqrt(best) : sqrt(best);
  o.n = bestVector / sqrt(max(best, 1e-5));
  if (inside) o.n = -o.n;
  o.edge = bestEdge;
  o.t = bestT;
  return o;
}
)hlsl";

// Shapes are tried in the order 0, 1, 2, so the lower index wins where boxes overlap. Shape 2
// alone is scaled about its centre by viewport.z, done by mapping the pixel back: at k = 0.5 a
// pixel 10 right of the centre is measured at 20, and the distance found is multiplied by k to
// return to screen pixels. Coverage is 0.5 - d * k, so the outline itself gets one half and a
// pixel half a unit outside gets nothing. Colour leaves multiplied by alpha, which
// read_liquid_frame undoes.
constexpr std::string_view kLiquid = R"hlsl(
bool within(float4 b, float2 p) { return all(p >= b.xy - 1.0) && all(p <= b.zw + 1.0); }

float4 main(float4 position : SV_Position) : SV_Target {
  float2 p = position.xy;
  int i;
  float4 scaled = float4(lerp((bounds[2].xy + bounds[2].zw) * 0.5, bounds[2].xy, viewport.z),
                         lerp((bounds[2].xy + bounds[2].zw) * 0.5, bounds[2].zw, viewport.z));
  if (shapes[0].y > 0 && within(bounds[0], p)) i = 0;
  else if (shapes[1].y > 0 && within(bounds[1], p)) i = 1;
  else if (shapes[2].y > 0 && within(scaled, p)) i = 2;
  else return 0;
  float4 b = boundsAt(i);
  float4 sh = shapeAt(i);
  float S = window.z;
  float k = i == 2 ? viewport.z : 1.0;
  float2 centre = (b.xy + b.zw) * 0.5;
  float2 q = centre + (p - centre) / k;
  Distance dist = signedDistance(i, q, i < 2, i == 2 ? min(k, 1.0) : 1.0);
  if (dist.edge >= 0) {
    int first = (int)sh.x;
    float2 na = vertexAt(first + dist.edge).zw;
    float2 nc = vertexAt(first + (dist.edge + 1) % (int)sh.y).zw;
    if (dot(na, na) > 0.5 && dot(nc, nc) > 0.5) dist.n = normalize(na + (nc - na) * dist.t);
  }
  float d = dist.d;
  float2 n = dist.n;
  float alpha = saturate(0.5 - d * k) * sh.z;
  if (alpha <= 0) return 0;
  float W = S * sh.w;
  float inDist = max(-d * k, 0);
  float x = max(1.0 - inDist / max(W, 1.0), 0);
  float bend = 1.0 - sqrt(1.0 - x * x);
  float press = i == 2 ? saturate((1.0 - k) * 20.0) : 0.0;
  float2 sp = p + 1.25 * bend * W * (-n) * viewport.w - (p - centre) * press * viewport.w * 0.055;
  bool body = i == 0;
  float bias = body ? 3.25 : 1.25;
  float rimP = body ? 0.65 : 0.55;
  float saturation = body ? 1.143 : 1.121;
  float brightness = body ? 1.026 : 1.022;
  float lod = max(log2(S) + bias, 0);
  float step = 0.75 * exp2(lod);
  float3 c = 0.4 * readLevels(lod, uv(sp)) +
             0.15 * (readLevels(lod, uv(sp + float2(step, 0))) + readLevels(lod, uv(sp - float2(step, 0))) +
                     readLevels(lod, uv(sp + float2(0, step))) + readLevels(lod, uv(sp - float2(0, step))));
  float l = dot(c, kLuma);
  c = l + (c - l) * saturation;
  c = 0.05 + 0.95 * c * brightness;
  float l2 = dot(c, kLuma);
  float t = ease(min(inDist / max(min(W, 10.0 * S), 1.0), 1.0));
  float m = t * saturate((0.68 - l2) / max(1.0 - l2, 0.001));
  c = c + m * (1.0 - c);
  float l1 = saturate(dot(n, float2(-0.6, -0.8)));
  float l2b = saturate(dot(n, float2(0.6, 0.8)));
  float rim = (1.0 - ease(saturate(inDist / (1.6 * S)))) * rimP;
  c += rim * (0.22 + 0.78 * l1 + 0.35 * l2b);
  float glow = saturate(1.0 - inDist / (1.6 * W));
  c += 0.16 * glow * glow * rimP * l1;
  float sheen = saturate(1.0 - (p.y - b.y) / max(b.w - b.y, 1.0));
  c += 0.045 * sheen * sheen * rimP;
  float s1 = ease(saturate(inDist / (0.5 * W)));
  float s2 = 1.0 - ease(saturate((inDist - 0.5 * W) / (0.8 * W)));
  float shade = 1.0 - 0.05 * s1 * s2 * (1.0 - l1);
  c = c * shade;
  if (i == 2) c += 0.035 * saturate((k - 1.0) * 5.0) + 0.035 * press;
  float r = frac(sin(dot(floor(p), float2(12.9898, 78.233))) * 43758.55) - 0.5;
  c = saturate(c + r / 510.0);
  return float4(c * alpha, alpha);
}
)hlsl";

// The frost blur in two passes, as the CPU back end makes it (frost_rows.cpp): the nine taps
// along a texture row summed once per surface column and texture row, then nine reads down the
// pixel's column of sums. Both read texels and sums at the taps' addresses and blend them as
// the CPU does, in full float.
constexpr std::string_view kFrostTaps = R"hlsl(
static const float kTapWeights[9] = {0.0111089963, 0.0795595124, 0.324652463, 0.754839599, 1.0,
                                     0.754839599, 0.324652463, 0.0795595124, 0.0111089963};
)hlsl";

// Pass 1: one texel per surface column (x) and texture row (y).
constexpr std::string_view kFrostSums = R"hlsl(
float4 main(float4 position : SV_Position) : SV_Target {
  int row = (int)position.y;
  float spacing = 5.25 * window.z;
  float4 sum = 0;
  for (int t = 0; t < 9; ++t) {
    Tap x = addressTap((position.x + (float)(t - 4) * spacing + window.x - capture.x) / capture.z, capture.z);
    float4 a = desktop.Load(int3(x.low, row, 0));
    float4 b = desktop.Load(int3(x.high, row, 0));
    sum += (a + (b - a) * x.t) * kTapWeights[t];
  }
  return sum;
}
)hlsl";

// Pass 2: the frost program over the row sums.
constexpr std::string_view kFrost = R"hlsl(
Texture2D<float4> sums : register(t2);

float4 main(float4 position : SV_Position) : SV_Target {
  float2 p = position.xy;
  float d = signedDistance(0, p, true, 1.0).d;
  float alpha = saturate(0.5 - d);
  if (alpha <= 0) return 0;
  float S = window.z;
  float spacing = 5.25 * S;
  int column = (int)p.x;
  float4 sum = 0;
  for (int t = 0; t < 9; ++t) {
    Tap y = addressTap((p.y + (float)(t - 4) * spacing + window.y - capture.y) / capture.w, capture.w);
    float4 a = sums.Load(int3(column, y.low, 0));
    float4 b = sums.Load(int3(column, y.high, 0));
    sum += (a + (b - a) * y.t) * kTapWeights[t];
  }
  float3 blur = sum.rgb * 0.08962381;
  bool light = viewport.w > 0.5;
  float saturation = light ? 1.05 : 1.45;
  float brightness = light ? 0.28 : 0.38;
  float3 offset = light ? float3(0.675, 0.684, 0.695) : float3(0.022, 0.025, 0.03);
  float l = dot(blur, kLuma);
  float3 c = saturate((l + (blur - l) * saturation) * brightness + offset);
  float e = 1.0 - ease(saturate(max(-d, 0) / S));
  c = saturate(c + e * float3(0.1, 0.11, 0.13));
  return float4(c * alpha, alpha);
}
)hlsl";

// The pixel programs share the scene and distance code.
const std::string& joined(std::string_view body) {
  // All three sources are built on the first call, whichever is asked for, and stay put until
  // exit, so the returned views need no owner. The common block goes first because the shading
  // language wants names declared before use.
  static const std::string liquid = std::string(kCommon) + std::string(kLiquid);
  // The nine weights add up to about 3.34032, and the two passes apply them twice, about 11.1577
  // in total. The frost program's factor 0.08962381 is the inverse of that, so a changed weight or
  // tap count needs a new factor, or the blur turns brighter or darker.
  static const std::string frost = std::string(kCommon) + std::string(kFrostTaps) + std::string(kFrost);
  // This pass writes its sums undivided, up to about 3.34 for a white picture. Its target
  // therefore needs float texels; one limited to 0 to 1 would clip them.
  static const std::string sums = std::string(kCommon) + std::string(kFrostTaps) + std::string(kFrostSums);
  // The bodies are compared by their text, and anything that is neither of the first two gets the
  // sums program. A further program needs its own branch here.
  return body == kLiquid ? liquid : body == kFrost ? frost : sums;
}

}  // namespace

#ifndef QUILLET_COMPILED_PROGRAMS
// Stands in when the build has no compiled programs. shared_device turns the empty span into
// kProgramsMissingText on a device that runs programs; on other devices it passes the source text
// and does not come here.
std::span<const std::uint8_t> compiled_program(LiquidProgram) { return {}; }
#endif

// Needs no vertex buffer: ids 0, 1 and 2 give the corners (-1, 1), (3, 1) and (-1, -3), one
// triangle that covers the whole target. The scissor rectangle then limits the pixels drawn.
std::string_view vertex_program() { return kVertex; }
std::string_view liquid_program() { return joined(kLiquid); }
// Reads shape 0 alone and takes its column of sums straight from the pixel's x, so the sums
// texture must be as wide as the surface. Pixels farther inside than window.w skip the edge loop
// and take their distance from the bounding box. viewport.w above 0.5 picks the light tint, below
// it the dark one.
std::string_view frost_program() { return joined(kFrost); }
// Here y counts rows of the desktop picture, not of the surface, so only x is shifted by window
// minus capture. At scale 1 the taps lie 5.25 apart, from -21 to +21. addressTap holds them inside
// the picture: with 4 texels, coordinate 0.5 blends texels 1 and 2 equally, while 0 falls on texel
// 0 from both sides, so the edge colour repeats outward.
std::string_view frost_sums_program() { return joined(kFrostSums); }

}  // namespace quillet::liquid
