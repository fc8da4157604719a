// The process-wide gate that lets one image or file intake run at a time: taken with
// try-acquire only, so no intake ever queues behind another.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/semaphore.hpp"

namespace quillet::image {

inline constexpr std::string_view kIntakeBusyText = "正在处理另一张图片，请稍后再试";

// The single-permit semaphore of image and file intakes, made once and never closed.
base::Semaphore& image_intake_gate();

// Takes the intake permit without waiting; kIntakeBusyText when another intake
// holds it. The permit is released when the returned value is dropped.
tl::expected<base::Semaphore::Permit, std::string> try_enter_image_intake();

}  // namespace quillet::image
