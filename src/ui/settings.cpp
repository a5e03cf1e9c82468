#include "ui/settings.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <cstring>

#include "core/config.h"
#include "core/window.h"
#include "ui/imui.h"
#include "ui/menu_prompt.h"
#include "render/texture.h"

#define NO_LIMIT 2147483647

int controls_pending_rebind = -1;
void (*settings_hook_applied)();

static const char* const settings_help =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can "
    "also drag on a container to modify its value relative to its current one.\n\nWhen finished click "
    "[Apply changes] so that your settings are not lost.";

static Texture* menu_icon(int id, bool* keep_square) {
    if (keep_square) *keep_square = false;
    return texture_ui_icon(id);
}

static void no_touch(int, int, double, double) {}

int settings_number_value(float copy) {
    long rounded = std::lround(copy);
    if (rounded <= 0) return 0;
    return rounded > NO_LIMIT ? NO_LIMIT : (int)rounded;
}

void settings_apply() {
    settings = settings_tmp;
    if (settings_hook_applied) settings_hook_applied();
    config_save();
}

// The three columns of a row: the label, the value (up to 5 % of the width before the right
// edge) and the help button.
struct RowColumns {
    float value_x, value_w, help_x;
};

static RowColumns row_columns() {
    float w = ImGui::GetContentRegionAvail().x;
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float value_x = (float)(int)(0.65f * w);
    float help_x = (float)(int)(0.95f * w);
    return {value_x, help_x - value_x - spacing, help_x};
}

static void help_button(const void* id, const char* text) {
    ImGui::PushID(id);
    if (ImGui::Button("?", ImVec2(-1.0f, 0))) ImGui::OpenPopup("Help");
    if (ImGui::BeginPopup("Help")) {
        ImGui::TextUnformatted(text);
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

static void settings_value(SettingsEntry* row, float width) {
    ImGui::SetNextItemWidth(width);
    ImGui::PushID(row->target);
    const ImGuiSliderFlags exact = ImGuiSliderFlags_NoRoundToFormat;
    if (row->kind == SETTINGS_INT) {
        int* field = (int*)row->target;
        if (row->min == 0 && row->max == 1) {
            hud_checkbox("##check", field);
        } else if (row->max == NO_LIMIT) {
            float copy = (float)*field;
            if (ImGui::DragFloat("##number", &copy, 1.0f, 0.0f, 0.0f, "%.0f", exact))
                *field = settings_number_value(copy);
        } else {
            float copy = (float)*field;
            if (ImGui::SliderFloat("##slider", &copy, (float)row->min, (float)row->max, "%.0f", exact))
                *field = (int)std::lround(copy);
        }
    } else if (row->kind == SETTINGS_FLOAT) {
        float* field = (float*)row->target;
        if (row->max == NO_LIMIT) {
            ImGui::DragFloat("##number", field, 0.1f, 0.0f, 0.0f, "%.2f", exact);
            if (*field < (float)row->min) *field = (float)row->min;
        } else {
            ImGui::SliderFloat("##slider", field, (float)row->min, (float)row->max, "%.2f", exact);
        }
    } else {
        int capacity = row->max + 1;
        if (capacity > (int)sizeof settings_tmp.name) capacity = (int)sizeof settings_tmp.name;
        ImGui::InputText("##text", (char*)row->target, (size_t)capacity);
    }
    imui_mark(row->label);
    ImGui::PopID();
}

static void settings_keyboard(int id, int action, int, int raw_key) {
    if (menu_prompt_key(id, action, raw_key)) return;
    if (raw_key == GLFW_KEY_ESCAPE && action == GLFW_RELEASE) menu_prompt_leave_screen();
}

static void settings_init() {
    settings_tmp = settings;
    window_mouse_mode(1);  // entered from the game, the cursor was captured
}

static void settings_draw(ImGuiContext*, float, float) {
    if (!hud_menu_begin(&hud_settings, "")) return;
    ImGui::BeginChild("Content", ImVec2(-1.0f, -1.0f));
    if (hud_header("All settings")) {
        for (int i = 0; i < list_size(&settings_table); i++) {
            SettingsEntry* row = (SettingsEntry*)list_get(&settings_table, i);
            RowColumns c = row_columns();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(row->label);
            ImGui::SameLine(c.value_x);
            settings_value(row, c.value_w);
            if (row->help[0]) {
                ImGui::SameLine(c.help_x);
                help_button(row->target, row->help);
            }
        }
        RowColumns c = row_columns();
        ImGui::Dummy(ImVec2(1, 1));
        ImGui::SameLine(c.value_x);
        if (ImGui::Button("Apply changes", ImVec2(c.value_w, 0))) settings_apply();
        imui_mark("Apply changes");
    }
    if (hud_header("Help")) ImGui::TextWrapped("%s", settings_help);
    ImGui::EndChild();
    hud_menu_end();
}

Hud hud_settings = {
    settings_init, nullptr, settings_draw, settings_keyboard, nullptr, nullptr, nullptr, no_touch, menu_icon,
    false,    // draws_world
    false,    // draws_own_player
    nullptr,  // ui_context: made by hud_init
};

static void controls_init() {
    controls_pending_rebind = -1;
    window_mouse_mode(1);
}


static void controls_keyboard(int id, int action, int ctrl, int raw_key) {
    if (controls_pending_rebind < 0) {
        settings_keyboard(id, action, ctrl, raw_key);
        return;
    }
    // A key the window system cannot name has no code to store.
    if (raw_key < 0) return;
    // Escape cancels the rebind (on its release, so that nothing else sees it): it is never
    // bound itself.
    if (raw_key == GLFW_KEY_ESCAPE) {
        if (action == GLFW_RELEASE) controls_pending_rebind = -1;
        return;
    }
    if (controls_pending_rebind < list_size(&key_bindings)) {
        KeyBinding* binding = (KeyBinding*)list_get(&key_bindings, controls_pending_rebind);
        binding->key = raw_key;
    }
    controls_pending_rebind = -1;
    config_save();
}

static void controls_draw(ImGuiContext*, float, float) {
    if (!hud_menu_begin(&hud_controls, "")) return;
    ImGui::BeginChild("Content", ImVec2(-1.0f, -1.0f));
    const char* category = nullptr;
    bool open = true;
    for (int i = 0; i < list_size(&key_bindings); i++) {
        KeyBinding* binding = (KeyBinding*)list_get(&key_bindings, i);
        if (!binding->display_name[0]) continue;
        if (!category || strcmp(category, binding->category) != 0) {
            category = binding->category;
            open = hud_header(category);
        }
        if (!open) continue;
        RowColumns c = row_columns();
        ImGui::PushID(binding->display_name);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(binding->display_name);
        ImGui::SameLine(c.value_x);
        char name[32];
        window_keyname(binding->key, name, sizeof name);
        bool pending = controls_pending_rebind == i;
        if (pending) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
        if (ImGui::Button(name, ImVec2(c.value_w, 0))) controls_pending_rebind = pending ? -1 : i;
        if (pending) ImGui::PopStyleColor();
        imui_mark(binding->display_name);
        ImGui::PopID();
        ImGui::SameLine(c.help_x);
        help_button(binding->config_name, binding->config_name);
    }
    ImGui::EndChild();
    hud_menu_end();
}

Hud hud_controls = {
    controls_init, nullptr, controls_draw, controls_keyboard, nullptr, nullptr, nullptr, no_touch, menu_icon,
    false,    // draws_world
    false,    // draws_own_player
    nullptr,  // ui_context: made by hud_init
};
