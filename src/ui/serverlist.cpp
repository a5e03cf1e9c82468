#include <imgui.h>

#include "core/window.h"
#include "ui/hud.h"
#include "ui/texture.h"

static void serverlist_init() {
    window_title(nullptr);
    window_mouse_mode(1);
}

static void serverlist_draw(ImGuiContext*, float, float) {
    if (!hud_menu_begin(&hud_serverlist, "No servers")) return;
    ImGui::TextUnformatted("Fetching servers...");
    hud_menu_end();
}

static Texture* serverlist_icon(int id, bool* keep_square) {
    if (keep_square) *keep_square = id == 16 || id == 17;
    if (id == 16) return &texture_ui_join;
    if (id == 17) return &texture_ui_wait;
    return texture_ui_icon(id);
}

static void no_touch(int, int, double, double) {}

Hud hud_serverlist = {
    serverlist_init, nullptr, serverlist_draw, nullptr, nullptr, nullptr, nullptr, no_touch, serverlist_icon,
    false,    // draws_world
    false,    // draws_own_player
    nullptr,  // ui_context: made by hud_init
};
