// The composition, graphics, magnifier and display refresh that tests drive are the ones the
// program reaches, and the geometry factory's failures reach the geometries it made.
#include <gtest/gtest.h>

#include "platform/testing/composition_model.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"
#include "platform/testing/vsync_model.hpp"

namespace platform {
namespace {

TEST(RenderingFacilities, TheAccessorsAnswerTheInstalledModels) {
  EXPECT_EQ(&system_composition(), static_cast<Composition*>(&composition_model()));
  EXPECT_EQ(&system_gpu(), static_cast<Gpu*>(&gpu_model()));
  EXPECT_EQ(&system_magnifier(), static_cast<Magnifier*>(&magnifier_model()));
  EXPECT_EQ(&system_vsync(), static_cast<Vsync*>(&vsync_model()));
}

TEST(RenderingFacilities, AGeometryStepFailsOnceWhereTheFactoryWasToldTo) {
  GeometryFactoryModel factory;
  factory.fail_next(GeometryCall::create_path, {kFail, "no path"});
  EXPECT_EQ(factory.create_path_geometry().error().text, "no path");
  auto path = *factory.create_path_geometry();
  factory.fail_next(GeometryCall::open, {kInvalidArg, "no open"});
  EXPECT_EQ(path->open().error().code, kInvalidArg);
  ASSERT_TRUE(path->open());
  path->begin_figure({0, 0}, true);
  path->add_lines({{4, 0}, {4, 4}});
  path->end_figure(true);
  factory.fail_next(GeometryCall::close, {kFail, "no close"});
  EXPECT_EQ(path->close().error().text, "no close");
  ASSERT_TRUE(path->close());
  EXPECT_EQ(path->figure().points.size(), 3U);
}

}  // namespace
}  // namespace platform
