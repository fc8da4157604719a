// The two-dimensional geometries and the program's references to composition objects.
#include "platform/composition.hpp"

#include <utility>

namespace platform {

// ---- Geometry

CompositionResult<PathGeometryRef> GeometryFactory::create_path_geometry() {
  // A failure handed back here becomes the result before any geometry is made.
  if (auto failure = take_failure(GeometryCall::create_path)) return tl::unexpected(std::move(*failure));
  auto geometry = std::make_shared<PathGeometry>();
  // The geometry keeps a plain pointer, through which open and close ask for failures, so the
  // factory has to outlive those calls.
  geometry->factory_ = this;
  return geometry;
}

CompositionResult<void> PathGeometry::open() {
  if (factory_) {
    if (auto failure = factory_->take_failure(GeometryCall::open)) return tl::unexpected(std::move(*failure));
  }
  // close leaves opened_ set, so a second open fails even on a closed geometry.
  if (opened_) return tl::unexpected(CompositionError{kFail, "geometry already opened"});
  opened_ = true;
  return {};
}

void PathGeometry::begin_figure(Float2 start, bool filled) {
  // The start replaces any earlier points, so one figure is held at a time and add_lines appends
  // to it.
  figure_.points = {start};
  figure_.filled = filled;
}

void PathGeometry::add_lines(const std::vector<Float2>& points) {
  figure_.points.insert(figure_.points.end(), points.begin(), points.end());
}

void PathGeometry::end_figure(bool closed) { figure_.closed = closed; }

CompositionResult<void> PathGeometry::close() {
  if (factory_) {
    if (auto failure = factory_->take_failure(GeometryCall::close)) return tl::unexpected(std::move(*failure));
  }
  if (!opened_ || closed_) return tl::unexpected(CompositionError{kFail, "geometry not open"});
  closed_ = true;
  return {};
}

CompositionResult<void> PathGeometry::simplify(float tolerance, PathGeometry& sink) const {
  if (!closed_) return tl::unexpected(CompositionError{kFail, "geometry not closed"});
  // The points go over unchanged with the tolerance beside them, and the sink loses the figure it
  // had.
  sink.figure_ = figure_;
  sink.tolerance_ = tolerance;
  return {};
}

// ---- References

CompositionRef::CompositionRef(const CompositionRef& other) : owner_(other.owner_), id_(other.id_) {
  // The copy counts as a reference of its own, which its destructor gives back.
  if (owner_ && id_) owner_->add_reference(id_);
}

// The source is left with no owner and id 0, so its destructor drops nothing and the count stays
// as it was.
CompositionRef::CompositionRef(CompositionRef&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::exchange(other.id_, 0)) {}

// The parameter is already a copy or a moved value. After the swap it carries the old reference,
// which its destructor drops, so self-assignment keeps the object referenced throughout.
CompositionRef& CompositionRef::operator=(CompositionRef other) noexcept {
  std::swap(owner_, other.owner_);
  std::swap(id_, other.id_);
  return *this;
}

CompositionRef::~CompositionRef() {
  if (owner_ && id_) owner_->drop_reference(id_);
}

}  // namespace platform
