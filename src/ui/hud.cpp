/*
 * Routes input and frames to the screen in hud_active and draws the parts the menu screens share.
 * Mouse events go to the screen's own callback first and then, if the screen has a widget context,
 * to the functions in hud_ui_input; keys reach the two sides through separate functions. hud_init
 * fills that table and creates the menus' contexts before it enters the first screen. A switch
 * asked for while widgets are being drawn is held back until the frame has ended. Menus put their
 * content between hud_menu_begin and hud_menu_end.
 */
#include "ui/hud.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <initializer_list>

#include "core/config.h"
#include "core/window.h"
#include "net/connection.h"
#include "net/network.h"
#include "ui/demolist.h"
#include "ui/imui.h"
#include "ui/menu_prompt.h"
#include "render/texture.h"

// Null means no screen: input is then dropped.
Hud* hud_active = nullptr;
// Empty until hud_init, which is why every use tests the function pointer first.
HudUiInput hud_ui_input = {};

// A button outside 0..2 counts as the left one, so extra mouse buttons click widgets too.
int hud_ui_mouse_button(int button) {
    static const int buttons[] = {IMUI_BUTTON_LEFT, IMUI_BUTTON_MIDDLE, IMUI_BUTTON_RIGHT};
    return button >= 0 && button < 3 ? buttons[button] : IMUI_BUTTON_LEFT;
}

// Callers use the result as a condition, so IMUI_KEY_NONE has to be zero.
int hud_ui_key(int id) {
    switch (id) {
        case BINDING_ENTER: return IMUI_KEY_RETURN;
        case BINDING_BACKSPACE: return IMUI_KEY_BACKSPACE;
        case BINDING_SHIFT: return IMUI_KEY_SHIFT;
        default: return IMUI_KEY_NONE;
    }
}

// Takes raw GLFW codes where hud_ui_key takes binding ids; the two cover different keys, so one
// press is not handed to the widgets twice.
int hud_ui_edit_key(int glfw_key) {
    switch (glfw_key) {
        case GLFW_KEY_LEFT: return IMUI_KEY_LEFT;
        case GLFW_KEY_RIGHT: return IMUI_KEY_RIGHT;
        case GLFW_KEY_HOME: return IMUI_KEY_HOME;
        case GLFW_KEY_END: return IMUI_KEY_END;
        case GLFW_KEY_DELETE: return IMUI_KEY_DELETE;
        default: return IMUI_KEY_NONE;
    }
}

// Null both without a screen and for a screen without widgets, so callers need a single test.
static ImGuiContext* active_ui() { return hud_active ? hud_active->ui_context : nullptr; }

void hud_input_binding(int id, int action, int ctrl) {
    ImGuiContext* ui = active_ui();
    if (ui && hud_ui_key(id)) {
        // Here 1 is the release and any other value counts as down, the reverse of the GLFW action
        // that hud_input_key receives.
        if (action == 1) {
            if (hud_ui_input.key_up) hud_ui_input.key_up(ui, hud_ui_key(id));
        } else if (hud_ui_input.key_down) {
            hud_ui_input.key_down(ui, hud_ui_key(id));
        }
    }
    // Only action 0 pastes, so letting the key go does not insert the text again.
    if (action == 0 && id == BINDING_PASTE && ctrl && ui) {
        const char* text = window_clipboard();
        if (text && hud_ui_input.text) hud_ui_input.text(ui, text);
    }
}

void hud_input_key(int key, int glfw_action) {
    ImGuiContext* ui = active_ui();
    if (!ui || !hud_ui_edit_key(key)) return;
    if (glfw_action == GLFW_RELEASE && hud_ui_input.key_up) hud_ui_input.key_up(ui, hud_ui_edit_key(key));
    // Press and repeat both count as down, so a held arrow or Delete keeps working through the
    // text.
    if (glfw_action != GLFW_RELEASE && hud_ui_input.key_down) hud_ui_input.key_down(ui, hud_ui_edit_key(key));
}

void hud_input_keyboard(int id, int glfw_action, int ctrl, int key) {
    // The global key handler may have switched screens: the key goes to the one now active.
    if (hud_active && hud_active->keyboard) hud_active->keyboard(id, glfw_action, ctrl, key);
}

void hud_input_mouse_button(double x, double y, int button, int action, int ctrl) {
    Hud* hud = hud_active;
    if (!hud) return;
    if (hud->mouse_button) hud->mouse_button(x, y, button, action, ctrl);
    // Looked up after the screen's callback, which may have switched screens: the widgets that get
    // the click are those of the screen active now.
    ImGuiContext* ui = active_ui();
    if (!ui) return;
    int ui_button = hud_ui_mouse_button(button);
    if (action == 0 && hud_ui_input.mouse_down) hud_ui_input.mouse_down(ui, (int)x, (int)y, ui_button);
    if (action == 1 && hud_ui_input.mouse_up) hud_ui_input.mouse_up(ui, (int)x, (int)y, ui_button);
}

void hud_input_cursor_move(double x, double y) {
    if (!hud_active) return;
    if (hud_active->cursor_move) hud_active->cursor_move(x, y);
    ImGuiContext* ui = active_ui();
    if (ui && hud_ui_input.mouse_move) hud_ui_input.mouse_move(ui, (int)x, (int)y);
}

void hud_input_scroll(double dx, double dy) {
    if (!hud_active) return;
    if (hud_active->scroll) hud_active->scroll(dy);
    ImGuiContext* ui = active_ui();
    // One wheel step becomes 50 pixels with the sign turned. The cut to int comes after the
    // multiplication, so a fine step of 0.5 still gives -25 instead of 0.
    if (ui && hud_ui_input.scroll) hud_ui_input.scroll(ui, (int)(dx * -50.0), (int)(dy * -50.0));
}

void hud_input_text(unsigned int codepoint) {
    ImGuiContext* ui = active_ui();
    if (ui && hud_ui_input.text) {
        char text[2] = {(char)(codepoint & 0xFF), 0};
        hud_ui_input.text(ui, text);
    }
}

void hud_init() {
    // Must come before hud_switch below, which uses the reset function from this table.
    hud_ui_input = {imui_mouse_move, imui_mouse_down, imui_mouse_up, imui_scroll,
                    imui_key_down,   imui_key_up,     imui_text,     imui_reset};
    for (Hud* menu : {&hud_serverlist, &hud_demos, &hud_settings, &hud_controls})
        if (!menu->ui_context) menu->ui_context = imui_create();
    hud_switch(&hud_serverlist);
}

// Inside a frame of a screen's widgets a switch waits for the frame's end: resetting the widget
// state that is drawing (or calling into the screen being left) mid-frame would break the frame.
static int widgets_frames_open = 0;
// A flag of its own is needed because null is a valid screen to switch to.
static bool switch_pending = false;
static Hud* switch_next = nullptr;

// Outside a frame the switch is immediate; inside one only the last request is remembered. Widgets
// are reset before init runs, so init finds them fresh. Switching to the screen already active is
// no shortcut: it resets and initialises it again.
void hud_switch(Hud* next) {
    if (widgets_frames_open > 0) {
        switch_pending = true;
        switch_next = next;
        return;
    }
    config_key_reset_togglestates();
    hud_active = next;
    if (!next) return;
    if (next->ui_context && hud_ui_input.reset) hud_ui_input.reset(next->ui_context);
    if (next->init) next->init();
}

// Seconds since the previous widget frame of whichever screen, as `last` is shared. The first call
// has nothing to measure from and answers a sixtieth of a second.
static float widgets_dt() {
    static float last = -1.0f;
    float now = window_time();
    float dt = last < 0.0f ? 1.0f / 60.0f : now - last;
    last = now;
    return dt;
}

// One frame of the screen's widgets (and its drawing with `draw`), then the switch asked for
// meanwhile.
static void widgets_frame(Hud* hud, int width, int height, bool draw) {
    if (!hud || !hud->ui_context) return;
    ImGuiContext* ui = hud->ui_context;
    // Raised before the frame begins and lowered after the drawing, so a switch asked for by the
    // screen or by the questions over it is always put off.
    widgets_frames_open++;
    imui_frame_begin(ui, width, height, widgets_dt());
    // Scales are relative to a layout of 800 by 600: a window of 1600 by 900 gives 2.0 across and
    // 1.5 down.
    if (hud->draw_2d) hud->draw_2d(ui, width / 800.0f, height / 600.0f);
    menu_prompt_draw(height / 600.0f);  // the questions over whichever menu is up
    imui_frame_end(ui);
    if (draw) imui_draw(ui, width, height);
    widgets_frames_open--;
    if (switch_pending && widgets_frames_open == 0) {
        // Cleared first, with the frame count back at zero, so hud_switch acts now instead of
        // queuing the request again.
        switch_pending = false;
        hud_switch(switch_next);
    }
}

void hud_widgets_frame(Hud* hud, int width, int height) { widgets_frame(hud, width, height, false); }

void hud_draw_widgets(Hud* hud, int width, int height) { widgets_frame(hud, width, height, true); }

// This and the width below measure with ImGui's current font, so they need a widget context in
// use.
float hud_text_height() { return ImGui::GetFontSize(); }

float hud_text_width(const char* text) { return ImGui::CalcTextSize(text).x; }

void hud_icon(int id, float x, float y, float w, float h) {
    // Icons come from the active screen, and one without an icon callback or texture draws
    // nothing. Drawing goes straight to the window's draw list and does not move the layout
    // cursor, so the caller has to reserve the space.
    if (!hud_active || !hud_active->icon_texture) return;
    bool keep_square = false;
    Texture* texture = hud_active->icon_texture(id, &keep_square);
    if (!texture) return;
    ImVec4 r = imui_icon_rect(x, y, w, h, keep_square);
    ImGui::GetWindowDrawList()->AddImage(imui_texture_id(texture), ImVec2(r.x, r.y), ImVec2(r.x + r.z, r.y + r.w),
                                         ImVec2(0, 0), ImVec2(1, 1), ImGui::GetColorU32(ImGuiCol_Text));
}

// A full-width button that folds a section, open at first. The state lives in the window's ImGui
// storage under an id made from the label, so two headers with one label in the same id scope
// would fold together.
bool hud_header(const char* label) {
    ImGui::PushID(label);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGuiID key = ImGui::GetID("open");
    bool open = storage->GetBool(key, true);
    ImGuiStyle& style = ImGui::GetStyle();
    float height = hud_text_height() + style.FramePadding.y * 2;
    // Taken before the button, which moves the cursor on; the icon and label are painted over the
    // button from this corner afterwards.
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_Header]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_HeaderHovered]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_HeaderActive]);
    // The "##" hides the button's own text, leaving room for the icon and label drawn below.
    if (ImGui::Button("##header", ImVec2(-1.0f, height))) {
        open = !open;
        storage->SetBool(key, open);
    }
    ImGui::PopStyleColor(3);
    ImGui::PopID();
    imui_mark(label);
    // Taking the padding off both sides leaves the font height, so the icon is as tall as the
    // label.
    float icon = height - style.FramePadding.y * 2;
    hud_icon(open ? 4 : 3, at.x + style.FramePadding.x, at.y + style.FramePadding.y, icon, icon);
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + style.FramePadding.x * 2 + icon, at.y + style.FramePadding.y),
                                        ImGui::GetColorU32(ImGuiCol_Text), label);
    return open;
}

// Answers true only in the frame of the click, when the value has just flipped. Any non-zero value
// shows as ticked, and a click turns it to 0.
bool hud_checkbox(const char* id, int* value) {
    float side = ImGui::GetFrameHeight();
    ImVec2 at = ImGui::GetCursorScreenPos();
    bool changed = ImGui::InvisibleButton(id, ImVec2(side, side));
    if (changed) *value = !*value;
    // These queries refer to the last item, so they must follow the invisible button before
    // another item is added.
    ImGuiCol frame = ImGui::IsItemActive()    ? ImGuiCol_FrameBgActive
                     : ImGui::IsItemHovered() ? ImGuiCol_FrameBgHovered
                                              : ImGuiCol_FrameBg;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + side, at.y + side), ImGui::GetColorU32(frame));
    // An outline, so that an empty box reads as a box on the dark panels.
    draw->AddRect(at, ImVec2(at.x + side, at.y + side), IM_COL32(170, 170, 170, 255));
    if (*value) hud_icon(2, at.x, at.y, side, side);
    return changed;
}

// Draws the background and the tab row, and leaves the window open for the screen's content. On
// false the window is already ended, so hud_menu_end may be called only after true.
bool hud_menu_begin(Hud* current, const char* status) {
    ImGuiIO& io = ImGui::GetIO();
    float width = io.DisplaySize.x, height = io.DisplaySize.y;
    // The background tiles every 512 pixels and drifts diagonally at 16 pixels a second.
    float t = window_time() / 32.0f;
    // Texture coordinates count in tiles: a window 1024 wide spans two of them, starting at the
    // drift `t`. Going past 1 relies on the texture repeating. The grey tint halves its
    // brightness.
    ImGui::GetBackgroundDrawList()->AddImage(imui_texture_id(&textures.ui_bg), ImVec2(0, 0), ImVec2(width, height),
                                             ImVec2(t, t), ImVec2(t + width / 512.0f, t + height / 512.0f),
                                             IM_COL32(128, 128, 128, 255));
    // Three quarters of the width, centred and cut to whole pixels: 800 gives a left edge of 100
    // and a width of 600.
    ImGui::SetNextWindowPos(ImVec2((float)(int)(width / 8), 0));
    ImGui::SetNextWindowSize(ImVec2((float)(int)(3 * width / 4), height));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (!ImGui::Begin("Main", nullptr, flags)) {
        ImGui::End();
        return false;
    }
    // While connected the first tab returns to the game: the browser would end the connection.
    const struct {
        const char* label;
        Hud* screen;
    } tabs[] = {{connection.network.connected ? "Game" : "Servers", connection.network.connected ? &hud_game : &hud_serverlist},
                {"Demos", &hud_demos},
                {"Settings", &hud_settings},
                {"Controls", &hud_controls}};
    Hud* next = nullptr;
    for (const auto& tab : tabs) {
        float w = (float)(int)(1.5f * hud_text_width(tab.label));
        // The current tab is still a button, but its click is ignored and it keeps the idle colour
        // when hovered or pressed, so it looks inert. Clicking it therefore does not restart the
        // screen.
        if (tab.screen == current) {
            ImVec4 idle = ImGui::GetStyle().Colors[ImGuiCol_Button];
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 0, 255));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, idle);
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, idle);
            ImGui::Button(tab.label, ImVec2(w, 0));
            ImGui::PopStyleColor(3);
        } else if (ImGui::Button(tab.label, ImVec2(w, 0))) {
            next = tab.screen;
        }
        imui_mark(tab.label);
        ImGui::SameLine();
    }
    // Only toggles the question; menu_prompt_draw shows it later in the same frame, after the
    // screen has drawn.
    if (ImGui::Button("Quit", ImVec2((float)(int)(1.5f * hud_text_width("Quit")), 0))) menu_prompt_quit_toggle();
    imui_mark("Quit");
    ImGui::SameLine();
    // The fourth column: the status text, right-aligned.
    float right = ImGui::GetContentRegionAvail().x;
    float text = hud_text_width(status ? status : "");
    // With 200 pixels left and a text of 80 the cursor moves 120. A text wider than the space
    // moves it by 0, so it starts after Quit instead of running back over the buttons.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (right > text ? right - text : 0));
    // Lowers the plain text by the frame padding, to stand level with the button labels beside it.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(status ? status : "");
    imui_mark(status ? status : "");
    // Entering another screen resets that screen's widgets, never the ones drawing this frame.
    if (next) hud_switch(next);
    return true;
}

// Ends only the "Main" window; a child or table the screen opened inside it must be ended first.
void hud_menu_end() { ImGui::End(); }
