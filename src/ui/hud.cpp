#include "ui/hud.h"

#include <GL/glew.h>

#include "core/config.h"
#include "core/window.h"

Hud* hud_active = nullptr;
HudUiInput hud_ui_input = {};

static void serverlist_init() { window_title(nullptr); }

// A plain background until the browser's own drawing exists.
static void serverlist_draw_2d(mu_Context*, float scale_x, float scale_y) {
    float width = 800.0f * scale_x;
    float height = 600.0f * scale_y;
    glColor3f(0.2f, 0.2f, 0.22f);
    glBegin(GL_QUADS);
    glVertex2f(0.0f, 0.0f);
    glVertex2f(width, 0.0f);
    glVertex2f(width, height);
    glVertex2f(0.0f, height);
    glEnd();
    glColor3f(1.0f, 1.0f, 1.0f);
}

static void no_touch(int, int, double, double) {}

Hud hud_serverlist = {
    serverlist_init, nullptr, serverlist_draw_2d, nullptr, nullptr, nullptr, nullptr, no_touch, nullptr,
    false,    // draws_world
    false,    // draws_own_player
    nullptr,  // ui_context: set by hud_init once the widget toolkit exists
};

void hud_init() { hud_switch(&hud_serverlist); }

void hud_switch(Hud* next) {
    config_key_reset_togglestates();
    hud_active = next;
    if (!next) return;
    if (next->ui_context && hud_ui_input.reset) hud_ui_input.reset(next->ui_context);
    if (next->init) next->init();
}
