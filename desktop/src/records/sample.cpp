// Readers and writers of the lab sample page's records.
#include "records/sample.hpp"

namespace quillet {

tl::expected<main::Action, std::string> read_main_action_value(const json::Value& value) {
  return json::read_value<main::Action>(value);
}

tl::expected<main::Action, std::string> read_main_action_argument(const json::Arguments& args) {
  return args.get<main::Action>("action");
}

std::string write_dispatch_result(const DispatchResult& result) { return json::to_json(result); }

std::string write_sample_resume(const SampleResume& resume) { return json::to_json(resume); }

}  // namespace quillet
