#pragma once
// Drives the menu screens as the window layer does, without a window: frames of the active
// screen's widgets at 800 x 600, and clicks on the items the screens mark by label.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>

#include "core/config.h"
#include "support/core_fixtures.h"
#include "ui/hud.h"
#include "ui/imui.h"
#include "ui/run.h"
#include "ui/serverlist.h"

struct UiDriver {
    int width = 800, height = 600;

    void frames(int n = 1) {
        // Each a loop turn: the frame, then the browser's polling as the loop's network step does it.
        for (int i = 0; i < n; i++) {
            hud_widgets_frame(hud_active, width, height);
            serverlist_update();
        }
    }
    bool rect(const char* label, ImVec4* r) { return hud_active && imui_marked(hud_active->ui_context, label, r); }
    // Moves to the middle of the marked item, presses and releases within one frame.
    bool click(const char* label, bool shift = false) {
        ImVec4 r;
        if (!rect(label, &r)) return false;
        ImGuiContext* ui = hud_active->ui_context;
        int x = (int)(r.x + r.z / 2), y = (int)(r.y + r.w / 2);
        if (shift) hud_ui_input.key_down(ui, IMUI_KEY_SHIFT);
        hud_ui_input.mouse_move(ui, x, y);
        hud_ui_input.mouse_down(ui, x, y, IMUI_BUTTON_LEFT);
        hud_ui_input.mouse_up(ui, x, y, IMUI_BUTTON_LEFT);
        if (shift) hud_ui_input.key_up(ui, IMUI_KEY_SHIFT);
        frames(4);
        return true;
    }
    // Scrolls the panel under the item (a notch at a time) until the item is inside the window.
    bool reveal(const char* label) {
        ImVec4 r;
        for (int i = 0; i < 40 && rect(label, &r); i++) {
            if (r.y + r.w < height - 40) return true;
            ImGuiContext* ui = hud_active->ui_context;
            hud_ui_input.mouse_move(ui, width / 2, height / 2);
            hud_ui_input.scroll(ui, 0, 50);
            frames(2);
        }
        return false;
    }
    // Types into the focused field and confirms with Enter.
    void type(const std::string& text) {
        ImGuiContext* ui = hud_active->ui_context;
        for (char c : text) hud_ui_input.text(ui, std::string(1, c).c_str());
        hud_ui_input.key_down(ui, IMUI_KEY_RETURN);
        hud_ui_input.key_up(ui, IMUI_KEY_RETURN);
        frames(4);
    }
};

// A temporary run folder holding config.ini (from the given text) and the client's fonts, made
// the working directory for the test.
struct UiFolder {
    TempFolder folder;
    WorkingDirectory cwd{folder.path};
    explicit UiFolder(const std::string& config = "") {
        write_text("config.ini", config);
        std::error_code error;
        std::filesystem::create_directory_symlink(HEXCAIRN_RUN_DIR "/fonts", "fonts", error);
        config_reload();
        settings = config_defaults();
        config_reload();
    }
};
