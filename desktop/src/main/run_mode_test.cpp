// The one reading of the command line: each spelling and the mixes the shells rely on, the
// program name left in, and look-alike spellings that must not switch anything.
#include "main/run_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

std::string describe(const RunMode& m) {
  std::string out = m.notes_database() ? "database" : "lab-substitute";
  const std::pair<const char*, bool> flags[] = {
      {"island", m.island_shell},     {"motion", m.island_motion},       {"lifecycle", m.island_lifecycle},
      {"drop-check", m.drop_image_check}, {"standard-load", m.standard_load}, {"glass", m.glass},
      {"agent", m.started_by_agent},  {"log-on", m.started_at_log_on},
  };
  for (const auto& [name, on] : flags) {
    if (on) out.append(" ").append(name);
  }
  return out.append(" page=").append(m.island_page);
}

constexpr RunMode kProduct{};
constexpr RunMode kLabSample{.notes_store = NotesStore::lab_substitute,
                             .island_shell = false,
                             .island_motion = false,
                             .island_lifecycle = false,
                             .island_page = "",
                             .drop_image_check = false};

constexpr RunMode prototype(std::string_view page, bool motion, bool lifecycle = false, bool drop_check = false) {
  RunMode mode = kLabSample;
  mode.island_shell = true;
  mode.island_motion = motion;
  mode.island_lifecycle = lifecycle;
  mode.island_page = page;
  mode.drop_image_check = drop_check;
  return mode;
}

template <class F>
RunMode with(RunMode mode, F change) {
  change(mode);
  return mode;
}

TEST(RunMode, EachSpellingAndMix) {
  const RunMode product_06 = with(kProduct, [](RunMode& m) { m.island_page = "06"; });
  const std::vector<std::pair<std::vector<std::string>, RunMode>> cases = {
      {{}, kProduct},
      {{"quillet"}, kProduct},
      {{"--task-09"}, kProduct},
      {{"--task-10"}, kProduct},
      {{"--poc-06"}, product_06},
      {{"--lab-shell"}, kLabSample},
      {{"quillet", "--lab-shell"}, kLabSample},
      {{"--poc-01"}, prototype("01", false)},
      {{"--poc-02"}, prototype("02", true)},
      {{"--poc-03"}, prototype("03", true)},
      {{"--poc-04"}, prototype("04", true, false, true)},
      {{"quillet", "--poc-04"}, prototype("04", true, false, true)},
      {{"--poc-05"}, prototype("05", false, true)},
      // Any other "--poc-…" is the lab sample page; near spellings are nothing.
      {{"--poc-"}, kLabSample},
      {{"--poc-07"}, kLabSample},
      {{"--poc"}, kProduct},
      {{"--LAB-SHELL"}, kProduct},
      {{"--task-11"}, kProduct},
      // The notes database wins over every lab switch, and keeps its own page.
      {{"--lab-shell", "--poc-06"}, product_06},
      {{"--task-09", "--poc-03"}, kProduct},
      {{"--poc-02", "--task-10"}, kProduct},
      {{"--poc-06", "--poc-04"}, product_06},
      // The first prototype decides the motion; the page is the highest one named.
      {{"--poc-01", "--poc-03"}, prototype("03", false)},
      {{"--poc-03", "--poc-01"}, prototype("03", true)},
      {{"--poc-02", "--poc-05"}, prototype("05", true, true)},
      {{"--poc-05", "--poc-04"}, prototype("05", false, true, true)},
      {{"--poc-07", "--poc-02"}, prototype("02", true)},
      // How the program was started, and the island's own switches.
      {{"--agent-start"}, with(kProduct, [](RunMode& m) { m.started_by_agent = true; })},
      {{"--agent-start=1", "--agent-star"}, kProduct},
      {{"--autostart"}, with(kProduct, [](RunMode& m) { m.started_at_log_on = true; })},
      {{"--autostart-x"}, kProduct},
      {{"--glass"}, with(kProduct, [](RunMode& m) { m.glass = true; })},
      {{"--standard-load", "--poc-05"},
       with(prototype("05", false, true), [](RunMode& m) { m.standard_load = true; })},
  };
  for (const auto& [arguments, expected] : cases) {
    std::string spelled;
    for (const auto& a : arguments) spelled += a + " ";
    EXPECT_EQ(describe(parse_run_mode(arguments)), describe(expected)) << spelled;
  }
}

}  // namespace
}  // namespace quillet
