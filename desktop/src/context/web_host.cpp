// quillet-web-host: the program's real page pieces without its subsystems, for end-to-end tests
// of the pages' bridge. It serves the embedded web interface through the bridge to Chromium
// (or to no browser with QUILLET_WEBVIEW=none), opens the windows named on the command line
// ("main" when none), and answers no application command but those given a fixed JSON answer
// with --answer (the windows' grants still apply). Beside the program's grants every
// window may emit events ("plugin:event|emit"), so a page can send itself one. A window may
// carry more of its page query after its label ("main&poc=09"), as the program's windows do.
//
//   quillet-web-host [--data DIR] [--answer COMMAND=JSON]... [LABEL[&QUERY]...]
//
// Prints "ready ORIGIN" once the windows are open; ends when asked to from outside (SIGTERM,
// SIGINT).
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "framework/bridge.hpp"
#include "framework/webviews.hpp"
#include "commands/command_table.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/termination.hpp"

namespace {

tl::expected<framework::PermissionAuthority, std::string> host_authority() {
  using namespace quillet::commands;
  const auto names = manifest_command_names();
  auto grants = grant_entries();
  for (const auto label : kWindowLabels) grants.push_back({"plugin:event|emit", label});
  return framework::PermissionAuthority::build(names, grants);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data;
  std::vector<std::string> windows;
  std::map<std::string, std::string, std::less<>> answers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "--answer" && i + 1 < argc) {
      const std::string answer = argv[++i];
      const auto equals = answer.find('=');
      if (equals == std::string::npos) {
        std::fprintf(stderr, "quillet-web-host: --answer needs COMMAND=JSON: %s\n", answer.c_str());
        return 2;
      }
      answers[answer.substr(0, equals)] = answer.substr(equals + 1);
    } else {
      windows.push_back(arg);
    }
  }
  if (windows.empty()) windows.emplace_back("main");
  bool temporary = false;
  if (data.empty()) {
    auto made = platform::create_temporary_folder("quillet-web-host-");
    if (!made) {
      std::fprintf(stderr, "quillet-web-host: %s\n", made.error().c_str());
      return 1;
    }
    data = std::move(*made);
    temporary = true;
  }

  platform::ignore_broken_pipe_signal();

  auto bridge = framework::Bridge::open();
  if (!bridge) {
    std::fprintf(stderr, "quillet-web-host: %s\n", bridge.error().c_str());
    return 1;
  }
  auto context = quillet::context::build_app_context(quillet::context::embedded_web_assets(), (*bridge)->origin(),
                                                    platform::get_environment);
  auto authority = host_authority();
  if (!context || !authority) {
    std::fprintf(stderr, "quillet-web-host: %s\n", (!context ? context.error() : authority.error()).c_str());
    return 1;
  }
  context->framework.authority = std::make_shared<const framework::PermissionAuthority>(std::move(*authority));

  framework::Builder builder(context->framework);
  builder.invoke_handler([answers](const framework::AppHandle&, framework::Invoke& invoke) {
    const auto answer = answers.find(invoke.command);
    if (answer == answers.end()) return false;
    invoke.resolver.resolve_json(answer->second);
    return true;
  });
  auto app = builder.build();
  if (!app) {
    std::fprintf(stderr, "quillet-web-host: %s\n", app.error().c_str());
    return 1;
  }
  const auto handle = app->handle();
  auto views = framework::WebViews::start(handle, *bridge, {data / "webview"});
  if (!views) {
    std::fprintf(stderr, "quillet-web-host: %s\n", views.error().c_str());
    return 1;
  }

  auto stopper = platform::TerminationWatch::start([handle](int) { handle.exit(0); });
  if (!stopper) {
    std::fprintf(stderr, "quillet-web-host: %s\n", stopper.error().c_str());
    return 1;
  }

  for (const auto& window : windows) {
    framework::WindowConfig config;
    config.label = window.substr(0, window.find('&'));
    config.url = "index.html?window=" + window;
    config.title = "Quillet";
    if (auto made = handle.create_window(std::move(config)); !made) {
      std::fprintf(stderr, "quillet-web-host: %s\n", made.error().c_str());
      return 1;
    }
  }
  std::printf("ready %s\n", (*bridge)->origin().c_str());
  std::fflush(stdout);

  const auto ran = app->run();
  (*views)->stop();
  (*bridge)->stop();
  stopper->reset();
  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  if (!ran) {
    std::fprintf(stderr, "quillet-web-host: %s\n", ran.error().c_str());
    return 1;
  }
  return *ran;
}
