// The merge of history entries into one clipboard payload: a file list, plain text, an HTML
// fragment and Rich Text Format as the entries allow, or a refusal that leaves the clipboard as
// it was; and the byte layouts the merge writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "clipboard/history.hpp"

namespace quillet::clipboard_history {

// `entries`: each entry's stored formats by name, in the order of the chosen ids.
tl::expected<FormatList, std::string> merge_history_entries(const std::vector<FormatList>& entries, bool plain);

std::string build_cf_html(std::string_view fragment);
tl::expected<std::string, std::string> entry_html_piece(const FormatList& entry, std::string_view plain_text);
ClipboardFormat build_unicode_text_format(std::string_view text);
ClipboardFormat build_file_drop_format(const std::vector<std::string>& paths);
std::string normalize_line_endings(std::string_view text);

}  // namespace quillet::clipboard_history
