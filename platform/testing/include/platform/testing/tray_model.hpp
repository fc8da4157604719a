// The notification area as a model: the icons kept in memory for inspection, a default window
// icon a test may take away, and a failure for the next icon made.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/tray.hpp"

namespace platform {

class TrayModel final : public Tray {
 public:
  TrayModel() = default;
  TrayModel(const TrayModel&) = delete;
  TrayModel& operator=(const TrayModel&) = delete;

  std::optional<std::string> default_window_icon() const override;
  tl::expected<void, std::string> create(TrayIconSpec spec) override;
  tl::expected<void, std::string> set_item_text(std::string_view icon, std::string_view item,
                                                std::string text) override;
  void set_mirror(std::shared_ptr<TrayMirror> mirror) override;
  // The user's click on the icon's menu.
  bool click(std::string_view icon, std::string_view item) const override;

  // What is shown, and failures.
  std::vector<TrayIconSpec> icons() const;
  void set_default_window_icon(std::optional<std::string> icon);
  void fail_next_create(std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<TrayIconSpec> icons_;
  std::shared_ptr<TrayMirror> mirror_;
  std::optional<std::string> default_icon_ = std::string("quillet");
  std::optional<std::string> create_failure_;
};

}  // namespace platform
