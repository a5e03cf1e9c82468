#include "ui/settings.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/window.h"
#include "ui/imui.h"
#include "ui/menu_prompt.h"
#include "render/texture.h"
#include "ui/run.h"

#define NO_LIMIT 2147483647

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

// The live settings when the copy was taken: edits are what differs from it.
static Settings settings_base;
// What the last apply said: "Saved" or why saving failed.
static char settings_status[160];
// A help popup asked to close by Escape.
static bool settings_help_close;

bool settings_apply() {
    settings = config.edited;
    settings_base = settings;
    if (settings_hook_applied) settings_hook_applied();
    const bool saved = config_save();
    if (saved)
        snprintf(settings_status, sizeof settings_status, "Saved");
    else
        snprintf(settings_status, sizeof settings_status, "Not saved: %s", config.save_error);
    return saved;
}

bool settings_edited() { return memcmp(&config.edited, &settings_base, sizeof config.edited) != 0; }

void settings_discard() {
    config.edited = settings;
    settings_base = settings;
    settings_status[0] = 0;
}

// The window sizes offered, and whether a size is one of them.
static const struct {
    int width, height;
    const char* label;
} size_presets[] = {{640, 480, "640 x 480"},   {800, 600, "800 x 600"},     {1024, 768, "1024 x 768"},
                    {1280, 720, "1280 x 720"}, {1280, 1024, "1280 x 1024"}, {1366, 768, "1366 x 768"},
                    {1600, 900, "1600 x 900"}, {1920, 1080, "1920 x 1080"}, {2560, 1440, "2560 x 1440"}};

int settings_size_preset(int width, int height) {
    for (int i = 0; i < (int)(sizeof size_presets / sizeof size_presets[0]); i++)
        if (size_presets[i].width == width && size_presets[i].height == height) return i;
    return -1;
}

// Settings that only take effect when the client starts again.
static bool needs_restart(const void* target) {
    return target == &config.edited.multisamples || target == &config.edited.force_displaylist;
}

// Settings for drivers that draw wrongly: a section of their own.
static bool driver_workaround(const void* target) {
    return target == &config.edited.force_displaylist || target == &config.edited.smooth_fog;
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

static void help_button(const void* id, const char* label, const char* text, bool restart) {
    ImGui::PushID(id);
    if (ImGui::Button("?", ImVec2(-1.0f, 0))) ImGui::OpenPopup("Help");
    char mark[48];
    snprintf(mark, sizeof mark, "%s help", label);
    imui_mark(mark);
    // Inside the window whatever the row's place: wrapped to a third of the window's width.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(display.x / 3, display.y));
    if (ImGui::BeginPopup("Help")) {
        ImGui::PushTextWrapPos(display.x / 3 - 2 * ImGui::GetStyle().WindowPadding.x);
        ImGui::TextUnformatted(text);
        if (restart) ImGui::TextUnformatted("Applies after a restart.");
        ImGui::PopTextWrapPos();
        imui_mark("Help popup");
        if (settings_help_close) {
            ImGui::CloseCurrentPopup();
            settings_help_close = false;
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

static bool help_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

// A slider whose value stays readable: a thin grab, the value in plain text colour on the frame.
static bool slider(const char* id, float* value, float min, float max, const char* format) {
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, IM_COL32(120, 160, 230, 255));
    const bool changed = ImGui::SliderFloat(id, value, min, max, format, ImGuiSliderFlags_NoRoundToFormat);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return changed;
}

// The window size as one choice among the presets, or "Custom" with its two number boxes.
static bool size_custom;  // "Custom" chosen: the two number boxes show even for a preset size

static void window_size_row(float width) {
    bool& custom = size_custom;
    const int preset = settings_size_preset(config.edited.window_width, config.edited.window_height);
    if (preset < 0) custom = true;
    ImGui::SetNextItemWidth(width);
    const char* shown = custom || preset < 0 ? "Custom" : size_presets[preset].label;
    if (ImGui::BeginCombo("##size", shown, ImGuiComboFlags_HeightLargest)) {
        for (int i = 0; i < (int)(sizeof size_presets / sizeof size_presets[0]); i++) {
            if (ImGui::Selectable(size_presets[i].label, !custom && i == preset)) {
                config.edited.window_width = size_presets[i].width;
                config.edited.window_height = size_presets[i].height;
                custom = false;
            }
            imui_mark(size_presets[i].label);
        }
        if (ImGui::Selectable("Custom", custom)) custom = true;
        imui_mark("Custom");
        ImGui::EndCombo();
    }
    imui_mark("Window size");
}

static bool window_size_custom() {
    return size_custom || settings_size_preset(config.edited.window_width, config.edited.window_height) < 0;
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
            if (slider("##slider", &copy, (float)row->min, (float)row->max, "%.0f"))
                *field = (int)std::lround(copy);
        }
    } else if (row->kind == SETTINGS_FLOAT) {
        float* field = (float*)row->target;
        if (row->max == NO_LIMIT) {
            ImGui::DragFloat("##number", field, 0.1f, 0.0f, 0.0f, "%.2f", exact);
            if (*field < (float)row->min) *field = (float)row->min;
        } else {
            slider("##slider", field, (float)row->min, (float)row->max, "%.2f");
        }
    } else {
        int capacity = row->max + 1;
        if (capacity > (int)sizeof config.edited.name) capacity = (int)sizeof config.edited.name;
        ImGui::InputText("##text", (char*)row->target, (size_t)capacity);
    }
    imui_mark(row->label);
    ImGui::PopID();
}

static bool settings_popup_open;  // a help popup was open in the last frame

static void settings_keyboard(int id, int action, int, int raw_key) {
    if (menu_prompt_key(id, action, raw_key)) return;
    if (raw_key != GLFW_KEY_ESCAPE || action != GLFW_RELEASE) return;
    // Escape closes an open help first, then leaves the screen.
    if (settings_popup_open)
        settings_help_close = true;
    else
        menu_prompt_leave_screen();
}

// Edits not applied survive leaving the screen; without any, the copy follows the live
// settings (changed meanwhile by the volume keys, the fullscreen key or the name question).
static void settings_init() {
    if (!settings_edited()) settings_discard();
    settings_status[0] = 0;
    window_mouse_mode(1);  // entered from the game, the cursor was captured
}

static void setting_row(SettingsEntry* row) {
    RowColumns c = row_columns();
    ImGui::AlignTextToFramePadding();
    const bool restart = needs_restart(row->target);
    if (restart)
        ImGui::Text("%s *", row->label);
    else
        ImGui::TextUnformatted(row->label);
    ImGui::SameLine(c.value_x);
    settings_value(row, c.value_w);
    if (row->help[0] || restart) {
        ImGui::SameLine(c.help_x);
        help_button(row->target, row->label, row->help, restart);
    }
}

static void settings_draw(ImGuiContext*, float, float) {
    if (!hud_menu_begin(&hud_settings, "")) return;
    // Apply and discard above the rows, always in view, with what the last apply said.
    {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(settings_status[0] ? settings_status
                               : settings_edited() ? "Changes not applied yet"
                                                   : "");
        imui_mark("Settings status");
        const float apply = (float)(int)(1.3f * hud_text_width("Apply changes"));
        const float discard = (float)(int)(1.5f * hud_text_width("Discard"));
        ImGui::SameLine(ImGui::GetContentRegionMax().x - apply - discard - ImGui::GetStyle().ItemSpacing.x);
        if (ImGui::Button("Apply changes", ImVec2(apply, 0))) settings_apply();
        imui_mark("Apply changes");
        ImGui::SameLine();
        if (ImGui::Button("Discard", ImVec2(discard, 0))) settings_discard();
        imui_mark("Discard");
    }
    ImGui::BeginChild("Content", ImVec2(-1.0f, -1.0f));
    if (hud_header("All settings")) {
        for (int i = 0; i < list_size(&config.settings_table); i++) {
            SettingsEntry* row = (SettingsEntry*)list_get(&config.settings_table, i);
            if (driver_workaround(row->target)) continue;
            // The window size is one choice: a preset, or custom with its two numbers.
            if (row->target == &config.edited.window_width) {
                RowColumns c = row_columns();
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted("Window size");
                ImGui::SameLine(c.value_x);
                window_size_row(c.value_w);
                if (!window_size_custom()) {
                    i++;  // the height row goes with it
                    continue;
                }
            }
            setting_row(row);
        }
        ImGui::TextDisabled("* applies after a restart");
    }
    if (hud_header("Driver workarounds")) {
        for (int i = 0; i < list_size(&config.settings_table); i++) {
            SettingsEntry* row = (SettingsEntry*)list_get(&config.settings_table, i);
            if (driver_workaround(row->target)) setting_row(row);
        }
    }
    if (hud_header("Help")) ImGui::TextWrapped("%s", settings_help);
    settings_popup_open = help_open();
    ImGui::EndChild();
    hud_menu_end();
}

Hud hud_settings = {
    settings_init, nullptr, settings_draw, settings_keyboard, nullptr, nullptr, nullptr, no_touch, menu_icon,
    false,    // draws_world
    false,    // draws_own_player
    nullptr,  // ui_context: made by hud_init
};

// A mouse button was just taken as a binding: the widgets' clicks wait until it is up again.
static bool controls_click_taken;

static bool controls_clicked(bool clicked) { return clicked && !controls_click_taken; }

static void controls_init() {
    run.pending_rebind = -1;
    controls_click_taken = false;
    window_mouse_mode(1);
}

static void controls_keyboard(int id, int action, int ctrl, int raw_key) {
    if (run.pending_rebind < 0) {
        settings_keyboard(id, action, ctrl, raw_key);
        return;
    }
    // A key the window system cannot name has no code to store.
    if (raw_key < 0) return;
    // Escape cancels the rebind (on its release, so that nothing else sees it): it is never
    // bound itself.
    if (raw_key == GLFW_KEY_ESCAPE) {
        if (action == GLFW_RELEASE) run.pending_rebind = -1;
        return;
    }
    if (run.pending_rebind < list_size(&config.key_bindings)) {
        KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, run.pending_rebind);
        binding->key = raw_key;
    }
    run.pending_rebind = -1;
    // A button taken as the new binding also reaches the widgets: its click must not land on
    // the button under the cursor (which would ask for a rebind again).
    if (window_key_mouse_button(raw_key) >= 0) controls_click_taken = true;
    config_save();
}

static void binding_row(int i, const KeyBinding* binding) {
    RowColumns c = row_columns();
    ImGui::PushID(binding->display_name);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(binding->display_name);
    ImGui::SameLine(c.value_x);
    char name[32];
    window_keyname(binding->key, name, sizeof name);
    // A key that another action uses too: both show it in orange, with the other's name.
    const int conflict = config_binding_conflict(i);
    char label[64];
    if (conflict >= 0)
        snprintf(label, sizeof label, "%s (also %s)", name,
                 ((const KeyBinding*)list_get(&config.key_bindings, conflict))->display_name);
    else
        snprintf(label, sizeof label, "%s", name);
    bool pending = run.pending_rebind == i;
    const bool coloured = pending || conflict >= 0;
    if (coloured) ImGui::PushStyleColor(ImGuiCol_Text, pending ? IM_COL32(255, 0, 0, 255) : IM_COL32(255, 160, 0, 255));
    if (controls_clicked(ImGui::Button(label, ImVec2(c.value_w, 0)))) run.pending_rebind = pending ? -1 : i;
    if (coloured) ImGui::PopStyleColor();
    imui_mark(binding->display_name);
    ImGui::PopID();
    ImGui::SameLine(c.help_x);
    help_button(binding->config_name, binding->display_name, binding->config_name, false);
}

// The movement keys come first, then the other categories in their order.
static void controls_draw(ImGuiContext*, float, float) {
    if (!hud_menu_begin(&hud_controls, "")) return;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(run.pending_rebind >= 0 ? "Press the new key or mouse button (Escape cancels)" : "");
    const float reset = (float)(int)(1.3f * hud_text_width("Reset to defaults"));
    ImGui::SameLine(ImGui::GetContentRegionMax().x - reset);
    if (controls_clicked(ImGui::Button("Reset to defaults", ImVec2(reset, 0)))) {
        config_bindings_reset();
        run.pending_rebind = -1;
        config_save();
    }
    imui_mark("Reset to defaults");
    ImGui::BeginChild("Content", ImVec2(-1.0f, -1.0f));
    for (int pass = 0; pass < 2; pass++) {
        const char* category = nullptr;
        bool open = true;
        for (int i = 0; i < list_size(&config.key_bindings); i++) {
            KeyBinding* binding = (KeyBinding*)list_get(&config.key_bindings, i);
            if (!binding->display_name[0]) continue;
            if ((strcmp(binding->category, "Movement") == 0) != (pass == 0)) continue;
            if (!category || strcmp(category, binding->category) != 0) {
                category = binding->category;
                open = hud_header(category);
            }
            if (open) binding_row(i, binding);
        }
    }
    ImGui::EndChild();
    if (!ImGui::IsAnyMouseDown()) controls_click_taken = false;
    hud_menu_end();
}

Hud hud_controls = {
    controls_init, nullptr, controls_draw, controls_keyboard, nullptr, nullptr, nullptr, no_touch, menu_icon,
    false,    // draws_world
    false,    // draws_own_player
    nullptr,  // ui_context: made by hud_init
};
