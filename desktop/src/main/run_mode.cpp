// The one reading of the process arguments into the run mode.
#include "main/run_mode.hpp"

#include <algorithm>
#include <optional>

#include "main/host.hpp"
#include "system_entry/system_entry.hpp"

namespace quillet {
namespace {

// The first of "--poc-01" … "--poc-05" among the arguments: it decides the island's motion.
std::optional<std::string_view> first_island_prototype(std::span<const std::string> arguments) {
  static constexpr std::string_view kPrototypes[] = {"--poc-01", "--poc-02", "--poc-03", "--poc-04", "--poc-05"};
  // Arguments form the outer loop, so command-line order decides: `--poc-03 --poc-01` gives
  // `--poc-03`.
  for (const auto& argument : arguments) {
    for (const auto prototype : kPrototypes) {
      if (argument == prototype) return prototype;
    }
  }
  return std::nullopt;
}

bool uses_notes_database(std::span<const std::string> arguments) {
  const auto any = [&](auto predicate) { return std::any_of(arguments.begin(), arguments.end(), predicate); };
  // Checked first, so these switches win over any lab switch, wherever they stand.
  if (any([](const std::string& a) { return a == "--task-09" || a == "--task-10" || a == "--poc-06"; })) return true;
  // Any `--poc-` prefix counts, even an unknown one: `--poc-07` turns the database off but names
  // no island prototype.
  return !any([](const std::string& a) { return a == "--lab-shell" || a.starts_with("--poc-"); });
}

// Reads fields of `mode` that must already be set. The tests run from the highest page down, so
// `--poc-01 --poc-03` gives "03".
std::string_view island_page(const RunMode& mode, std::span<const std::string> arguments) {
  if (!mode.island_shell) return {};
  if (mode.notes_database()) return has_argument(arguments, "--poc-06") ? "06" : "09";
  if (mode.island_lifecycle) return "05";
  if (has_argument(arguments, "--poc-04")) return "04";
  if (has_argument(arguments, "--poc-03")) return "03";
  return mode.island_motion ? "02" : "01";
}

}  // namespace

RunMode parse_run_mode(std::span<const std::string> arguments) {
  RunMode mode;
  const bool database = uses_notes_database(arguments);
  const auto first = first_island_prototype(arguments);
  mode.notes_store = database ? NotesStore::database : NotesStore::lab_substitute;
  mode.island_shell = database || first.has_value();
  // Only the first prototype counts, so `--poc-05 --poc-04` leaves motion off although `--poc-04`
  // alone turns it on.
  mode.island_motion = database || first == "--poc-02" || first == "--poc-03" || first == "--poc-04";
  mode.island_lifecycle = database || has_argument(arguments, "--poc-05");
  // Must follow the store, shell, motion and lifecycle lines, since `island_page` reads all four.
  mode.island_page = island_page(mode, arguments);
  mode.drop_image_check = database || has_argument(arguments, "--poc-04");
  mode.standard_load = has_argument(arguments, "--standard-load");
  mode.glass = has_argument(arguments, "--glass");
  mode.started_by_agent = has_agent_start_argument(arguments);
  mode.started_at_log_on = has_argument(arguments, system_entry::kAutostartArgument);
  return mode;
}

}  // namespace quillet
