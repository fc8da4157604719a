// The liquid-glass renderer: device and targets, the per-frame scene and capture updates, the
// draw and the readback.
#include "liquid/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "liquid/shaders.hpp"

namespace quillet::liquid {

namespace {

// Draws the desktop picture through a glass outline, into a swap chain or into a texture that can
// be read back. Creation takes a device shared through the ports, opens a backdrop sink for the
// planned capture area and makes the targets. render_liquid_glass folds new geometry into the
// scene and marks the renderer dirty; draw_liquid_frame takes the newest picture and draws when
// the picture or the scene has changed. Swap-chain frames are presented at once, the others wait
// for read_liquid_frame.
LiquidError gpu_error(const platform::GpuError& error) { return {error.code, error.text}; }
LiquidError text_error(std::string_view text) { return {std::nullopt, std::string(text)}; }

// Halves round away from zero: 33 at scale 1.5 is 49.5 and gives 50. Creation and rendering both
// size through here; if they rounded differently, the first render would rebuild the targets for
// nothing.
std::int32_t surface_side(double length, double scale) { return saturate_to_i32(std::round(length * scale)); }

std::span<const std::uint8_t> bytes_of(std::string_view program) {
  return {reinterpret_cast<const std::uint8_t*>(program.data()), program.size()};
}

tl::expected<std::shared_ptr<LiquidDevice>, LiquidError> shared_device(const LiquidPorts& ports) {
  if (ports.load_device) {
    // A device from the store is used as it is, with its shaders and states already made.
    if (auto device = ports.load_device()) return device;
  }
  auto created = ports.gpu->create_device();
  if (!created) return tl::unexpected(gpu_error(created.error()));
  auto device = std::make_shared<LiquidDevice>();
  device->device = *created;
  auto& d = *device->device;
  struct Program {
    LiquidProgram which;
    std::string_view source;
    platform::ShaderStage stage;
    platform::HandleRef* slot;
  };
  const bool compiled = d.runs_programs();
  for (const Program& p : {Program{LiquidProgram::vertex, vertex_program(), platform::ShaderStage::vertex,
                                   &device->vertex_shader},
                           Program{LiquidProgram::liquid, liquid_program(), platform::ShaderStage::pixel,
                                   &device->liquid_shader},
                           Program{LiquidProgram::frost, frost_program(), platform::ShaderStage::pixel,
                                   &device->frost_shader}}) {
    // A device that does not run programs still gets its shaders made, from the source text; its
    // drawing goes through draw_on_cpu.
    const auto bytes = compiled ? compiled_program(p.which) : bytes_of(p.source);
    if (bytes.empty()) return tl::unexpected(text_error(kProgramsMissingText));
    auto shader = d.create_shader(p.stage, bytes);
    if (!shader) return tl::unexpected(gpu_error(shader.error()));
    *p.slot = *shader;
  }
  // Only devices that run programs need the row-sum shader, since FrostDraw makes the blur on the
  // CPU.
  if (compiled) {
    const auto bytes = compiled_program(LiquidProgram::frost_sums);
    if (bytes.empty()) return tl::unexpected(text_error(kProgramsMissingText));
    auto shader = d.create_shader(platform::ShaderStage::pixel, bytes);
    if (!shader) return tl::unexpected(gpu_error(shader.error()));
    device->frost_sums_shader = *shader;
  }
  for (auto [kind, slot] : {std::pair{platform::GpuState::sampler, &device->sampler},
                            std::pair{platform::GpuState::rasterizer, &device->rasterizer}}) {
    auto state = d.create_state(kind);
    if (!state) return tl::unexpected(gpu_error(state.error()));
    *slot = *state;
  }
  // Stored last, once the shaders and states exist, so a failure above leaves no half-built device
  // for the next renderer to load.
  if (ports.store_device) ports.store_device(device);
  return device;
}

// Sets render_target_view for the current surface size, so it must run again after each resize.
// With a swap chain the target is its buffer 0; without one it is a texture of our own plus a
// staging copy of the same size for the readback.
tl::expected<void, LiquidError> create_liquid_targets(LiquidRenderer& r) {
  auto& d = *r.device->device;
  platform::TextureRef target;
  if (r.composition()) {
    auto buffer = d.get_buffer(*r.swap_chain, 0);
    if (!buffer) return tl::unexpected(gpu_error(buffer.error()));
    target = *buffer;
  } else {
    r.render_texture.reset();
    r.staging_texture.reset();
    auto render = d.create_texture({r.surface_width, r.surface_height, 1, true, false, false, false});
    if (!render) return tl::unexpected(gpu_error(render.error()));
    auto staging = d.create_texture({r.surface_width, r.surface_height, 1, false, false, true, false});
    if (!staging) return tl::unexpected(gpu_error(staging.error()));
    r.render_texture = *render;
    r.staging_texture = *staging;
    target = r.render_texture;
  }
  if (!target) return tl::unexpected(text_error("The render target is missing"));
  auto view = d.create_view(target);
  if (!view) return tl::unexpected(gpu_error(view.error()));
  r.render_target_view = *view;
  return {};
}

// The deadline port may be left empty; an empty deadline clears the one set before.
void set_deadline(LiquidRenderer& r, std::optional<base::Clock::SteadyTime> deadline) {
  if (r.ports.set_deadline) r.ports.set_deadline(r.slot, deadline);
}

bool check_contours(const IslandGeometry& outline) {
  return !outline.contours.empty() && outline.contours.size() <= kMaxContours;
}

// The CPU back end runs the programs' transcription over the desktop's decoded levels, reading
// the scene as the GPU does: from its constant buffer.
void draw_on_cpu(LiquidRenderer& r, platform::GpuTexture& target, const platform::ScissorRect& scissor, bool liquid) {
  auto& d = *r.device->device;
  Scene bound;
  std::memcpy(&bound, r.scene_buffer->bytes().data(), kSceneBytes);
  {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<const std::uint8_t*> levels;
    const auto& texture = *r.desktop_texture;
    for (std::size_t l = 0; l < texture.levels().size(); ++l) {
      sizes.emplace_back(texture.level_width(l), texture.level_height(l));
      levels.push_back(texture.levels()[l].data());
    }
    // Only the levels this draw reads are asked for, which differ between the liquid and the frost
    // look. draw_liquid_frame invalidates the decoded copy when it uploads a new picture.
    r.decoded_desktop.decode(sizes, levels, levels_read(bound, liquid, levels.size()));
  }
  const TextureView& desktop = r.decoded_desktop.view();
  if (liquid) {
    const LiquidDraw liquid_draw(bound, desktop);
    d.draw(target, scissor, [&](std::int32_t y, std::int32_t x0, std::int32_t x1, float* out) {
      liquid_row(liquid_draw, y, x0, x1, out);
    });
  } else {
    FrostDraw frost_draw(bound, desktop);
    d.draw(target, scissor, [&](std::int32_t y, std::int32_t x0, std::int32_t x1, float* out) {
      frost_row(frost_draw, y, x0, x1, out);
    });
  }
}

// The frost blur on a device that runs programs, in two passes as on the CPU: the row sums of
// the texture rows the surface's taps reach, then the frost program over them.
tl::expected<void, LiquidError> draw_frost_passes(LiquidRenderer& r, platform::GpuTexture& target,
                                                  const platform::ScissorRect& scissor) {
  auto& d = *r.device->device;
  const std::uint32_t rows = r.desktop_height;
  // The sums have one column per surface column and one row per picture row, so a change in either
  // size needs a new texture.
  if (!r.frost_sums || r.frost_sums->desc().width != r.surface_width || r.frost_sums->desc().height != rows) {
    r.frost_sums_view.reset();
    r.frost_sums.reset();
    platform::TextureDesc desc{r.surface_width, rows, 1, true, true, false, false};
    // Undivided sums exceed 1, so ordinary 8-bit texels would clip them.
    desc.float_texels = true;
    auto sums = d.create_texture(desc);
    if (!sums) return tl::unexpected(gpu_error(sums.error()));
    auto view = d.create_view(*sums);
    if (!view) return tl::unexpected(gpu_error(view.error()));
    // Both members are set only once texture and view exist. After a failure they stay null and
    // the next frost frame tries again.
    r.frost_sums = *sums;
    r.frost_sums_view = *view;
  }
  // The rows the taps of the scissor's rows reach (their last to one side, a row spare for the
  // rounding of the addresses), within the texture: at least its first or last row, which the
  // taps read when the picture lies wholly below or above the surface (a stale capture).
  const Scene& s = r.geometry.scene;
  // The last tap lies 4 steps of 5.25 away, times the scale: 23 rows at scale 1 and 44 at scale 2,
  // with the 2 spare rows included.
  const double reach = 4.0 * 5.25 * s.window.z + 2.0;
  // Turns a surface row into a picture row: with the window at y 300 and the capture from y 200,
  // surface row 0 is picture row 100.
  const double shift = static_cast<double>(s.window.y) - s.capture.y;
  const double end = static_cast<double>(rows);
  // With that shift of 100, scale 1, a picture of 400 rows and a scissor from 10 to 50, the first
  // row is 10 + 100 - 23 = 87 and the end is 50 + 100 + 23 = 173. Holding the start at end - 1 or
  // less also keeps the second clamp's bounds in order.
  const double from = std::clamp(std::floor(scissor.top + shift - reach), 0.0, end - 1.0);
  const auto first = static_cast<std::int32_t>(from);
  const auto last = static_cast<std::int32_t>(std::clamp(std::ceil(scissor.bottom + shift + reach), from + 1.0, end));
  // The sums must be drawn before the pass that reads them. No sums view is bound here, as a
  // texture cannot be read while it is the target.
  d.draw_bound(*r.frost_sums, {scissor.left, first, scissor.right, last},
               {r.device->vertex_shader, r.device->frost_sums_shader, r.scene_buffer, r.device->sampler,
                r.device->rasterizer, r.desktop_view, nullptr});
  d.draw_bound(target, scissor,
               {r.device->vertex_shader, r.device->frost_shader, r.scene_buffer, r.device->sampler,
                r.device->rasterizer, r.desktop_view, r.frost_sums_view});
  return {};
}

}  // namespace

// Lets the sampler stop serving this slot. It also runs when creation fails part-way, where the
// sink may still be in its default state.
LiquidRenderer::~LiquidRenderer() { close_backdrop_sink(sink); }

// The clock, monitors and sampler ports are used without a check and must be set, as must the GPU
// port unless load_device yields a device. The device, deadline and store callbacks may be empty.
tl::expected<std::unique_ptr<LiquidRenderer>, LiquidError> create_liquid_renderer(
    const LiquidPorts& ports, bool composition, std::uint8_t slot, const IslandGeometry& outline, double scale,
    std::int32_t x, std::int32_t y) {
  if (!check_contours(outline)) return tl::unexpected(text_error(kNoContoursText));
  auto device = shared_device(ports);
  if (!device) return tl::unexpected(device.error());
  auto r = std::make_unique<LiquidRenderer>();
  r->ports = ports;
  r->device = *device;
  r->slot = slot;
  const std::int32_t width = surface_side(outline.width, scale);
  const std::int32_t height = surface_side(outline.height, scale);
  // A negative side becomes 0 here instead of wrapping to a huge unsigned value. The range check
  // proper is in render_liquid_glass.
  r->surface_width = static_cast<std::uint32_t>(std::max(width, 0));
  r->surface_height = static_cast<std::uint32_t>(std::max(height, 0));
  auto& d = *r->device->device;
  if (composition) {
    auto chain = d.create_swap_chain(r->surface_width, r->surface_height);
    if (!chain) return tl::unexpected(gpu_error(chain.error()));
    r->swap_chain = *chain;
  }
  auto buffer = d.create_buffer(kSceneBytes);
  if (!buffer) return tl::unexpected(gpu_error(buffer.error()));
  r->scene_buffer = *buffer;

  const Rect content = content_rect(outline, scale, x, y);
  // The plan comes before the sink, which is opened for the area the plan chose.
  r->plan = first_capture_plan(*ports.monitors, content, ports.clock->steady_now());
  auto sampler = ports.sampler();
  if (!sampler) return tl::unexpected(text_error(sampler.error()));
  auto sink = open_backdrop_sink(*sampler, r->plan.area, slot);
  if (!sink) return tl::unexpected(text_error(sink.error()));
  r->sink = *sink;
  if (auto targets = create_liquid_targets(*r); !targets) return tl::unexpected(targets.error());
  return r;
}

tl::expected<bool, LiquidError> render_liquid_glass(LiquidRenderer& r, const IslandGeometry& outline, double scale,
                                                    std::int32_t x, std::int32_t y, float close_scale,
                                                    std::uint8_t mode) {
  const std::int32_t width = surface_side(outline.width, scale);
  const std::int32_t height = surface_side(outline.height, scale);
  // Checked while still signed: cast first, a side of -1 would become 4294967295.
  if (width < 1 || width > 16384 || height < 1 || height > 16384) return tl::unexpected(text_error(kSurfaceSizeText));
  if (!check_contours(outline)) return tl::unexpected(text_error(kNoContoursText));
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  if (w != r.surface_width || h != r.surface_height) {
    // A swap chain's buffers cannot be resized while a view still refers to one, so the view goes
    // first and create_liquid_targets makes a new one.
    r.render_target_view.reset();
    if (r.composition()) {
      if (auto resized = r.device->device->resize_buffers(*r.swap_chain, w, h); !resized) {
        return tl::unexpected(gpu_error(resized.error()));
      }
    }
    r.surface_width = w;
    r.surface_height = h;
    if (auto targets = create_liquid_targets(r); !targets) return tl::unexpected(targets.error());
    r.dirty = true;
  }
  Scene& scene = r.geometry.scene;
  const float wx = static_cast<float>(x), wy = static_cast<float>(y), wz = static_cast<float>(scale);
  // Compared after narrowing to float, the form the scene stores. A double 1.1 differs from the
  // float 1.1, so comparing the raw scale would mark most frames dirty.
  if (scene.window.x != wx || scene.window.y != wy || scene.window.z != wz) {
    scene.window.x = wx;
    scene.window.y = wy;
    scene.window.z = wz;
    r.dirty = true;
  }
  // The last component is 1 for mode 2 and otherwise the mode's low bit, so mode 0 gives 0 and
  // mode 1 gives 1, which the frost program reads as dark and light.
  const Float4 viewport{static_cast<float>(w), static_cast<float>(h), close_scale,
                        mode == 2 ? 1.0F : static_cast<float>(mode & 1U)};
  // The mode needs its own test because modes 1 and 2 give the same viewport. Written as "not all
  // equal", the condition also holds for a NaN close scale, which then counts as a change on each
  // call.
  if (!(viewport.x == scene.viewport.x && viewport.y == scene.viewport.y && viewport.z == scene.viewport.z &&
        viewport.w == scene.viewport.w) ||
      mode != r.mode) {
    scene.viewport = viewport;
    r.mode = mode;
    r.dirty = true;
  }
  auto rebuilt = build_scene_geometry(r.geometry, outline, scale);
  if (!rebuilt) return tl::unexpected(text_error(rebuilt.error()));
  if (*rebuilt) r.dirty = true;
  // Opacity is kept apart from the contours, so a fade changes the scene without a rebuild of its
  // edges.
  if (update_control_opacity(r.geometry, outline)) r.dirty = true;

  const Rect content = content_rect(outline, scale, x, y);
  // The capture is planned again only when the content rectangle moves or changes size. The sink
  // hears of it only if the area changed, but the deadline is passed on either way, so an outdated
  // one is cleared.
  if (content != r.plan.content) {
    const auto outcome = plan_backdrop_capture(r.plan, *r.ports.monitors, content, r.ports.clock->steady_now());
    if (outcome.area_changed) set_backdrop_region(r.sink, r.plan.area);
    set_deadline(r, outcome.deadline);
  }
  return draw_liquid_frame(r);
}

// Also called on its own, without new geometry, when a picture or a deadline may be due. True
// means the surface shows a frame, drawn now or earlier; false means no picture has come yet.
tl::expected<bool, LiquidError> draw_liquid_frame(LiquidRenderer& r) {
  // Once a moved capture has settled, the sampler gets the final area and the pending deadline is
  // cleared, so it does not fire again for the same move.
  if (settle_backdrop_capture(r.plan, r.ports.clock->steady_now())) {
    set_backdrop_region(r.sink, r.plan.area);
    set_deadline(r, std::nullopt);
  }
  auto latest = latest_backdrop_frame(r.sink);
  if (!latest) return tl::unexpected(text_error(latest.error()));
  auto& d = *r.device->device;
  const auto& frame = *latest;
  if (!frame || frame->captured_at == r.last_frame_stamp) {
    // Without a new picture, a draw is worth it only if the scene changed and an earlier picture
    // is there to draw from. Otherwise the answer is whether a picture was ever taken in: false
    // before the first, true after.
    if (!(r.dirty && r.last_frame_stamp)) return r.last_frame_stamp.has_value();
  } else {
    if (frame->width != r.desktop_width || frame->height != r.desktop_height) {
      r.desktop_view.reset();
      r.desktop_texture.reset();
      auto texture = d.create_texture({frame->width, frame->height, 0, true, true, false, true});
      if (!texture) return tl::unexpected(gpu_error(texture.error()));
      auto view = d.create_view(*texture);
      if (!view) return tl::unexpected(gpu_error(view.error()));
      r.desktop_texture = *texture;
      r.desktop_view = *view;
      r.desktop_width = frame->width;
      r.desktop_height = frame->height;
    }
    // Rows are tightly packed at four bytes a pixel, so a picture 200 wide has a pitch of 800.
    d.update_texture(*r.desktop_texture, frame->pixels->data(), static_cast<std::size_t>(frame->width) * 4);
    // The mips and the decoded copy both belong to the previous picture. Leaving either marked as
    // current would blend old levels with the new one.
    r.mips_made = false;
    r.decoded_desktop.invalidate();
    // Taken from the picture itself, not from the plan, so an older picture still lines up. With
    // the window at x 300, the capture from 200 and 400 wide, surface x 10 reads at (10 + 300 -
    // 200) / 400 = 0.275.
    r.geometry.scene.capture = {static_cast<float>(frame->source.left), static_cast<float>(frame->source.top),
                                static_cast<float>(frame->width), static_cast<float>(frame->height)};
    r.last_frame_stamp = frame->captured_at;
  }

  if (!r.render_target_view || !r.desktop_view) return tl::unexpected(text_error("The render target is missing"));
  // The draw reads the scene as the GPU does: from its constant buffer.
  d.update_buffer(*r.scene_buffer, {reinterpret_cast<const std::uint8_t*>(&r.geometry.scene), kSceneBytes});
  auto target = r.render_target_view->texture();
  // The draws below touch only the scissor rectangle, so without this the pixels outside it would
  // keep an earlier frame.
  d.clear(*target);
  const bool liquid = r.mode == 2;
  // Only the liquid program reads the mips: frost frames leave them until a liquid one.
  if (liquid && !r.mips_made) {
    d.generate_mips(*r.desktop_texture);
    r.mips_made = true;
  }
  const Rect& s = r.geometry.scissor;
  const platform::ScissorRect scissor{s.left, s.top, s.right, s.bottom};
  if (d.runs_programs() && liquid) {
    d.draw_bound(*target, scissor,
                 {r.device->vertex_shader, r.device->liquid_shader, r.scene_buffer, r.device->sampler,
                  r.device->rasterizer, r.desktop_view, nullptr});
  } else if (d.runs_programs()) {
    if (auto drawn = draw_frost_passes(r, *target, scissor); !drawn) return tl::unexpected(drawn.error());
  } else {
    draw_on_cpu(r, *target, scissor, liquid);
  }
  // The draw calls report no errors of their own, so device loss is asked for here, before the
  // frame is presented or counted as done.
  if (auto removed = d.removed_reason(); !removed) return tl::unexpected(gpu_error(removed.error()));
  if (r.composition()) {
    if (auto presented = d.present(*r.swap_chain); !presented) return tl::unexpected(gpu_error(presented.error()));
  } else {
    // A new frame makes the last readback outdated, so the next read cannot be answered with
    // "unchanged".
    r.last_read_token.reset();
  }
  // Cleared only at the end: a scene change whose draw failed on the way stays marked and is drawn
  // at the next call.
  r.dirty = false;
  return true;
}

// Answers with a 12-byte header of kind, width and height, then four bytes a pixel in the order
// red, green, blue, alpha. A single 0 byte means the caller already has this frame under the same
// token.
tl::expected<std::vector<std::uint8_t>, LiquidError> read_liquid_frame(LiquidRenderer& r, std::uint64_t token,
                                                                       bool allow_unchanged) {
  if (r.composition()) return tl::unexpected(text_error(kNoReadbackText));
  if (allow_unchanged && r.last_read_token == token) return std::vector<std::uint8_t>{0};
  auto& d = *r.device->device;
  // The render texture is not made for reading by the CPU, so it is copied to the staging texture
  // and that one is mapped.
  d.copy(*r.staging_texture, *r.render_texture);
  auto mapped = d.map(*r.staging_texture);
  if (!mapped) return tl::unexpected(gpu_error(mapped.error()));
  const std::size_t pixels = static_cast<std::size_t>(r.surface_width) * r.surface_height;
  // A surface of 100 by 60 takes 12 + 6000 * 4 = 24012 bytes. They start as zero, which the loop
  // below relies on for clear pixels.
  std::vector<std::uint8_t> out(12 + pixels * 4);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Low byte first, whatever the machine's own order: 300 is written as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, r.mode == 2 ? 2 : 1);
  put32(4, r.surface_width);
  put32(8, r.surface_height);
  const std::uint8_t* in = mapped->data();
  for (std::size_t i = 0; i < pixels; ++i) {
    // The texture holds blue first and colours multiplied by alpha; the output is red first with
    // plain colours.
    const unsigned b = in[i * 4], g = in[i * 4 + 1], red = in[i * 4 + 2], a = in[i * 4 + 3];
    std::uint8_t* o = &out[12 + i * 4];
    // Skipping clear pixels avoids a division by zero below and leaves them all zero.
    if (a == 0) continue;
    // Adding half of alpha rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The
    // cap is for a colour slightly above its alpha: 130 at alpha 128 would give 259, which would
    // wrap to 3 in a byte.
    auto straight = [a](unsigned c) { return static_cast<std::uint8_t>(std::min(255U, (c * 255 + a / 2) / a)); };
    o[0] = straight(red);
    o[1] = straight(g);
    o[2] = straight(b);
    o[3] = static_cast<std::uint8_t>(a);
  }
  // Recorded only after a complete read, so a failed map is not later reported as unchanged.
  r.last_read_token = token;
  return out;
}

}  // namespace quillet::liquid
