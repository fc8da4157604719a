// Binding the liquid-glass renderer to the material host.
#include "liquid/material_binding.hpp"

#include <utility>

#include "island/island.hpp"
#include "island/lifecycle_window.hpp"
#include "material/liquid.hpp"
#include "material/session.hpp"
#include "platform/composition.hpp"
#include "platform/magnifier.hpp"

namespace quillet::liquid {

namespace {

// Adapts the liquid-glass renderer to the interface the material host draws through, and gathers
// the ports that renderer needs from the running program. install_liquid_renderer hands the host a
// factory; a call to it builds the renderer, then a surface brush, binds the brush to the
// renderer's swap chain and wraps the two in a MaterialLiquid. Later render and draw calls pass
// straight through that wrapper, with errors converted on the way out. The ports are callbacks
// that run long after they are made, so they hold the host and the sampler weakly.
material::MaterialError to_material(const LiquidError& error) { return {error.code, error.text}; }

// The host's own port wins when it is set, and a null one falls back to the system composition.
// The factory goes through here both to create the brush and to bind the chain, so both steps meet
// the same composition.
platform::Composition& composition(const material::MaterialHost& host) {
  auto* chosen = host.ports()->composition;
  return chosen ? *chosen : platform::system_composition();
}

// Keeps the renderer and its brush together for as long as the host holds this object. Members go
// in reverse order, so the brush is released before the renderer and its swap chain.
class MaterialLiquid final : public material::LiquidRenderer {
 public:
  MaterialLiquid(std::unique_ptr<liquid::LiquidRenderer> renderer, platform::CompositionRef brush)
      : renderer_(std::move(renderer)), brush_(std::move(brush)) {}

  const platform::CompositionRef& surface_brush() const override { return brush_; }

  // True means a frame stands on the surface, false that no desktop picture has arrived yet;
  // neither is an error. The mode is cut to its low 8 bits on the way in.
  tl::expected<bool, material::MaterialError> render(const IslandGeometry& geometry, double scale, std::int32_t x,
                                                     std::int32_t y, float close_scale, std::uint32_t mode) override {
    auto drawn = render_liquid_glass(*renderer_, geometry, scale, x, y, close_scale, static_cast<std::uint8_t>(mode));
    if (!drawn) return tl::unexpected(to_material(drawn.error()));
    return *drawn;
  }

  tl::expected<bool, material::MaterialError> draw() override {
    auto drawn = draw_liquid_frame(*renderer_);
    if (!drawn) return tl::unexpected(to_material(drawn.error()));
    return *drawn;
  }

 private:
  std::unique_ptr<liquid::LiquidRenderer> renderer_;
  platform::CompositionRef brush_;
};

}  // namespace

// The host's ports must be set before this call: the clock pointer is read here once, so a clock
// set on the host later does not reach ports already made.
LiquidPorts program_liquid_ports(const std::shared_ptr<material::MaterialHost>& host) {
  LiquidPorts ports;
  ports.gpu = &platform::system_gpu();
  ports.monitors = &platform::system_monitors();
  ports.clock = host->ports()->clock;
  ports.sampler = [] {
    // The slot becomes one bit of the wake request: slot 3 asks for 1 << 3 = 8. The request is 16
    // bits wide, so a slot above 15 would ask for nothing.
    auto sampler = start_glass_backdrop_worker(SamplerPorts{
        &platform::system_magnifier(), &base::system_clock(), [] { return island::own_window_generation().load(); },
        [](std::uint8_t slot) { island::material_wake().request(static_cast<std::uint16_t>(1U << slot)); }});
    // A window of ours shown or hidden wakes the sampler, whose exclusion list is then stale.
    if (sampler) {
      // The listener stays registered after this call returns. A strong pointer in it would keep
      // the sampler running after its last renderer let go.
      island::set_own_window_listener([weak = std::weak_ptr<BackdropSampler>(*sampler)] {
        if (const auto held = weak.lock()) held->wake();
      });
    }
    return sampler;
  };
  ports.load_device = [] {
    // The cast is unchecked, so the shared store must hold nothing but a LiquidDevice, which is
    // what store_device puts there.
    return std::static_pointer_cast<LiquidDevice>(material::shared_renderer());
  };
  ports.store_device = [](std::shared_ptr<LiquidDevice> device) { material::store_shared_renderer(std::move(device)); };
  // Weak: the ports may sit in the factory the host itself holds.
  ports.set_deadline = [weak = std::weak_ptr<material::MaterialHost>(host)](
                           std::uint8_t slot, std::optional<base::Clock::SteadyTime> deadline) {
    // A deadline that arrives after the host is gone is dropped. Otherwise it is filed first and
    // the timer rearmed second, so the timer sees the new value; an empty deadline takes the same
    // path.
    const auto held = weak.lock();
    if (!held) return;
    material::set_refresh_deadline(*held, static_cast<material::Kind>(slot), deadline);
    material::rearm_material_deadline_timer(*held);
  };
  return ports;
}

LiquidPorts liquid_ports(const framework::AppHandle& app) {
  if (const auto binding = app.try_state<LiquidBinding>()) return binding->ports;
  return program_liquid_ports(material::material_host(app));
}

void install_liquid_renderer(const framework::AppHandle& app, std::optional<LiquidPorts> ports) {
  // The ports are copied into the app's state before the capture below moves them away, so
  // liquid_ports and the factory answer with the same set. Without given ports, the factory makes
  // a set from the host it is called with.
  if (ports) (void)app.manage(std::make_shared<LiquidBinding>(LiquidBinding{*ports}));
  material::material_host(app)->set_liquid_factory(
      [ports = std::move(ports)](const std::shared_ptr<material::MaterialHost>& host,
                                 const platform::CompositionRef& compositor, material::Kind kind,
                                 const IslandGeometry& geometry, double scale, std::int32_t x, std::int32_t y)
          -> tl::expected<std::unique_ptr<material::LiquidRenderer>, material::MaterialError> {
        const LiquidPorts made_with = ports ? *ports : program_liquid_ports(host);
        // The compositor only counts as present or absent: with one the renderer gets a swap
        // chain, without one it draws to a texture and the brush stays unbound.
        auto renderer = create_liquid_renderer(made_with, static_cast<bool>(compositor),
                                               static_cast<std::uint8_t>(kind), geometry, scale, x, y);
        if (!renderer) return tl::unexpected(to_material(renderer.error()));
        // From here an early return destroys the renderer, whose destructor closes its backdrop
        // sink, so a failed brush leaves no sink open.
        auto brush = composition(*host).create("CreateSurfaceBrush", platform::VisualKind::surface_brush);
        if (!brush) {
          return tl::unexpected(
              material::MaterialError{static_cast<std::uint32_t>(brush.error().code), brush.error().text});
        }
        // The brush shows what the renderer presents.
        if (const auto& chain = (*renderer)->swap_chain) {
          if (auto bound = composition(*host).bind_swap_chain(*brush, chain); !bound) {
            return tl::unexpected(
                material::MaterialError{static_cast<std::uint32_t>(bound.error().code), bound.error().text});
          }
        }
        return std::make_unique<MaterialLiquid>(std::move(*renderer), std::move(*brush));
      });
}

}  // namespace quillet::liquid
