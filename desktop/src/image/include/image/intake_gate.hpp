// The process-wide gate that lets one image or file intake run at a time. Imports try it and
// fail at once when it is held; file intakes and collects wait for it in arrival order, a
// permit given back passing straight to the longest waiter.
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

// Waits for the intake permit in arrival order.
inline asio::awaitable<base::Semaphore::Permit> enter_image_intake() { return image_intake_gate().acquire(); }

}  // namespace quillet::image
