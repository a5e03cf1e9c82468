#pragma once
// The glue between the menu screens and the widget toolkit (Dear ImGui): one toolkit context per
// menu screen, fed from the window layer's events (queued, so that a press and a release that
// arrive within one frame are both seen), styled, with text from the project's own font file,
// and its draw lists drawn with plain OpenGL 1.x calls. Main thread only.
#include <imgui.h>

struct Texture;

// Keys the window layer hands to the widgets (hud_ui_key).
enum ImuiKey {
    IMUI_KEY_NONE = 0,
    IMUI_KEY_SHIFT = 1,
    IMUI_KEY_BACKSPACE = 8,
    IMUI_KEY_RETURN = 16,
    // The cursor keys of a text field, by their own key codes.
    IMUI_KEY_LEFT = 20,
    IMUI_KEY_RIGHT = 21,
    IMUI_KEY_HOME = 22,
    IMUI_KEY_END = 23,
    IMUI_KEY_DELETE = 24,
};
// Mouse buttons as the toolkit numbers them (hud_ui_mouse_button).
enum ImuiButton { IMUI_BUTTON_LEFT = 0, IMUI_BUTTON_RIGHT = 1, IMUI_BUTTON_MIDDLE = 2 };

// The text height of the widgets for a window height: 16 pixels at 600, rounded half away from 0.
int imui_text_height(int window_height);

// A new context, sharing the one font atlas of all menu screens.
ImGuiContext* imui_create();
// Resets the context completely (as if new: windows, scroll positions, popups, focus and
// queued input are gone) and installs the style: the three colours and the toolkit's defaults.
void imui_reset(ImGuiContext* ui);

// Input, queued until the next frame of that context.
void imui_mouse_move(ImGuiContext* ui, int x, int y);
void imui_mouse_down(ImGuiContext* ui, int x, int y, int button);
void imui_mouse_up(ImGuiContext* ui, int x, int y, int button);
void imui_scroll(ImGuiContext* ui, int x, int y);  // x, y: -50 per notch (window layer units)
void imui_key_down(ImGuiContext* ui, int key);
void imui_key_up(ImGuiContext* ui, int key);
void imui_text(ImGuiContext* ui, const char* text);

// The style sizes for a window height: padding, spacing, title height, scroll-bar and thumb size.
struct ImuiSizes {
    int padding, spacing, title_height, scrollbar_size, thumb_size;
};
ImuiSizes imui_sizes(int window_height);

// Begin of a window with a title bar: the bar is the style's title height tall (the toolkit
// makes it the text height and the frame padding). End it with ImGui::End.
bool imui_window_begin(const char* title, ImGuiWindowFlags flags);

// Starts a frame of the context for a window of width x height pixels (makes it current,
// applies queued input, sets the style sizes). Needs no GL.
void imui_frame_begin(ImGuiContext* ui, int width, int height, float dt);
// Ends the frame (no GL).
void imui_frame_end(ImGuiContext* ui);
// Draws the ended frame's lists into a window of width x height: blending and scissor on, the
// GL state of the caller restored afterwards.
void imui_draw(ImGuiContext* ui, int width, int height);

// Where an icon goes inside a cell: the whole cell, or a centred square of the shorter side
// when keep_square is set.
ImVec4 imui_icon_rect(float x, float y, float w, float h, bool keep_square);
// The toolkit's texture id of a project texture (0 when it never loaded).
ImTextureID imui_texture_id(const Texture* t);

// For tests and the end-to-end harness: the screen rectangle (x, y, w, h, top-left origin) of
// the last item drawn with this label in the last frame of the current context; false when none.
void imui_mark(const char* label);
bool imui_marked(ImGuiContext* ui, const char* label, ImVec4* rect);
