// The appearance and icon library commands as the router calls them (their rows are listed in
// pending_commands.cpp). The window gates are the router's; the bodies that change the
// appearance take `appearance_write_lock` and then the update guard themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/command_call.hpp"
#include "records/appearance.hpp"
#include "records/icon_library.hpp"

namespace quillet::router {

asio::awaitable<Response> appearance_get_body(Call& call);
asio::awaitable<Response> appearance_set_body(Call& call, Appearance appearance, std::optional<bool> reselect);
Response appearance_material_status_body(Call& call);
Response appearance_system_theme_body(Call& call);
asio::awaitable<Response> icon_asset_body(Call& call, std::string id);
asio::awaitable<Response> icon_import_body(Call& call);

asio::awaitable<Response> icon_library_import_body(Call& call);
asio::awaitable<Response> icon_library_list_body(Call& call);
asio::awaitable<Response> icon_library_get_body(Call& call, std::string id);
asio::awaitable<Response> icon_library_save_body(Call& call, LibraryEntry entry, std::uint64_t revision);
asio::awaitable<Response> icon_library_delete_body(Call& call, std::string id, std::uint64_t revision);

}  // namespace quillet::router
