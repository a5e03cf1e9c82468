/*
 * Runs two small questions, one for the player's name and one about quitting, from a single static
 * record. Arming a question only sets flags; the draw call builds the window anew each frame, and
 * a saved name or a choice to stay clears the flag. The name comes first: while it waits, the quit
 * question can be neither opened nor drawn.
 */
#include "ui/menu_prompt.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/window.h"
#include "net/connection.h"
#include "net/network.h"
#include "ui/hud.h"
#include "ui/imui.h"

static struct {
    bool name_wanted;
    bool name_focus;  // the field takes the keyboard on the question's first frame
    char name[16];
    char save_error[192];
    bool quit_open;
} prompt;

void menu_prompt_ask_name() {
    prompt.name_wanted = true;
    prompt.name_focus = true;
    prompt.name[0] = 0;
    prompt.save_error[0] = 0;
}

bool menu_prompt_name_wanted() { return prompt.name_wanted; }

// Skips leading spaces, copies up to 15 printable bytes, then cuts trailing spaces, so "  Ann "
// becomes "Ann". The default name is compared after trimming and comes back empty, so callers need
// only test the first byte. Null gives an empty name too.
void menu_prompt_clean_name(const char* typed, char out[16]) {
    out[0] = 0;
    if (!typed) return;
    while (*typed == ' ') typed++;
    size_t n = 0;
    for (const char* c = typed; *c && n < 15; c++)
        if (*c >= 32 && *c < 127) out[n++] = *c;
    while (n > 0 && out[n - 1] == ' ') n--;
    out[n] = 0;
    if (!strcmp(out, CONFIG_DEFAULT_NAME)) out[0] = 0;
}

void menu_prompt_quit_toggle() { prompt.quit_open = !prompt.quit_open && !prompt.name_wanted; }

bool menu_prompt_quit_open() { return prompt.quit_open; }

// While the question is open every key event counts as its own, presses included, so the caller
// goes no further; otherwise the Escape release that closes it would toggle it open again.
bool menu_prompt_key(int id, int glfw_action, int raw_key) {
    if (!prompt.quit_open || glfw_action != GLFW_RELEASE) return prompt.quit_open;
    if (id == BINDING_YES || raw_key == GLFW_KEY_ENTER) window_request_close();
    if (id == BINDING_NO || raw_key == GLFW_KEY_ESCAPE) prompt.quit_open = false;
    return true;
}

void menu_prompt_leave_screen() { hud_switch(connection.network.connected ? &hud_game : &hud_serverlist); }

bool menu_prompt_shown() { return prompt.name_wanted || prompt.quit_open; }

// The caller must call ImGui::End whatever this returns. At scale 1 on an 800 wide display the
// window sits at x 220, y 200; the zero height lets it fit its content.
static bool begin_question(const char* title, float scale) {
    const float width = 360 * scale;
    ImGui::SetNextWindowPos(ImVec2((float)(int)((ImGui::GetIO().DisplaySize.x - width) / 2), (float)(int)(200 * scale)));
    ImGui::SetNextWindowSize(ImVec2((float)(int)width, 0.0f));
    ImGui::SetNextWindowFocus();
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
    const bool open = ImGui::Begin(title, nullptr, flags);
    imui_mark(title);
    return open;
}

static void draw_name_question(float scale) {
    if (begin_question("Choose your player name", scale)) {
        ImGui::TextWrapped("Other players see you by this name. It is kept in config.ini; the settings change it later.");
        if (prompt.name_focus) ImGui::SetKeyboardFocusHere();
        prompt.name_focus = false;
        ImGui::SetNextItemWidth(-1.0f);
        bool done = ImGui::InputText("##name", prompt.name, sizeof prompt.name, ImGuiInputTextFlags_EnterReturnsTrue);
        imui_mark("name");
        // Cleaned every frame into a copy, so the button follows the typing while the field keeps
        // the raw text.
        char name[16];
        menu_prompt_clean_name(prompt.name, name);
        ImGui::BeginDisabled(!name[0]);
        done |= ImGui::Button("Save and play", ImVec2(-1.0f, 0));
        imui_mark("Save name");
        ImGui::EndDisabled();
        if (prompt.save_error[0]) ImGui::TextWrapped("%s", prompt.save_error);
        if (done && !name[0]) prompt.name_focus = true;  // nothing to keep yet: the field stays the player's
        // Enter in the field sets done even while the button is disabled, hence the second test of
        // the name.
        if (done && name[0]) {
            snprintf(settings.name, sizeof settings.name, "%s", name);
            log_info("Player name: %s", settings.name);
            if (config_save())
                prompt.name_wanted = false;
            else
                // The name holds for this run; saying why it is not kept lets the player mend it.
                snprintf(prompt.save_error, sizeof prompt.save_error, "Not saved: %s. Press again to try once more.",
                         config.save_error);
        }
    }
    ImGui::End();
}

static void draw_quit_question(float scale) {
    if (begin_question("Quit the game?", scale)) {
        ImGui::TextUnformatted("Quit Hexcairn now?");
        // The buttons share the row less one gap: 340 wide with spacing 8 gives the first 166.
        const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
        if (ImGui::Button("Quit (Y)", ImVec2((float)(int)half, 0))) window_request_close();
        imui_mark("Quit yes");
        ImGui::SameLine();
        if (ImGui::Button("Stay (N)", ImVec2(-1.0f, 0))) prompt.quit_open = false;
        imui_mark("Quit no");
    }
    ImGui::End();
}

void menu_prompt_draw(float scale) {
    if (prompt.name_wanted)
        draw_name_question(scale);
    else if (prompt.quit_open)
        draw_quit_question(scale);
}
