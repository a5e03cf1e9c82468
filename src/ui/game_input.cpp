#include "ui/game_input.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>

#include <cstdio>

#include "audio/sound.h"
#include "core/config.h"
#include "core/log.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "net/connection.h"
#include "net/network.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "render/texture.h"
#include "ui/run.h"

GameInputHooks game_input_hooks;


int game_input_palette_find(uint8_t red, uint8_t green, uint8_t blue, int* shade, int* hue) {
    uint32_t colour = (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16;
    for (int h = 0; h < 8; h++)
        for (int s = 0; s < 8; s++)
            if (texture_block_color(s, h) == colour) {
                *shade = s;
                *hue = h;
                return 1;
            }
    return 0;
}

uint32_t game_input_palette_step(uint8_t red, uint8_t green, uint8_t blue, int key) {
    int shade = 0, hue = 0;
    if (!game_input_palette_find(red, green, blue, &shade, &hue)) return texture_block_color(3, 0);
    switch (key) {
        case BINDING_CUBE_COLOR_LEFT: shade = (shade + 7) % 8; break;
        case BINDING_CUBE_COLOR_RIGHT: shade = (shade + 1) % 8; break;
        case BINDING_CUBE_COLOR_DOWN: hue = (hue + 1) % 8; break;
        case BINDING_CUBE_COLOR_UP: hue = (hue + 7) % 8; break;
        default: break;
    }
    return texture_block_color(shade, hue);
}

int game_input_volume_step(int volume, int step) {
    volume = volume < 0 ? 0 : volume > 10 ? 10 : volume;  // a hand-edited config.ini may hold anything
    if (step > 0) return (volume < 9 ? volume : 9) + 1;
    return (volume > 1 ? volume : 1) - 1;
}

void game_input_init() {
    game.chat.input_active = CHAT_LINE_CLOSED;
    run.game_input.exit_question = 0;
    run.game_input.mouse_known = 0;
    window_mouse_mode(0);
}

void game_input_team_menu_open() { run.game_input.menu = GAME_MENU_TEAM; }

static void set_exit_question(int open) {
    run.game_input.exit_question = open;
    window_mouse_mode(open ? 1 : 0);
}

// The keys that only act without a server: camera modes, a jump to the map centre with the view
// logged, and life on and off. 1 when the key was one of them.
static int offline_key(int key) {
    if (connection.network.connected) return 0;
    if (key >= BINDING_CAMERA_MODE_0 && key <= BINDING_CAMERA_MODE_3) {
        game.camera.mode = key - BINDING_CAMERA_MODE_0;
        return 1;
    }
    Player* p = local_player();
    if (key == BINDING_SNEAK) {
        log_debug("%f,%f,%f,%f,%f", camera.x, camera.y, camera.z, camera.rot_x, camera.rot_y);
        if (p) p->pos = {256, 63, 256};
        return 1;
    }
    if (key == BINDING_CROUCH) {
        if (p) p->alive = !p->alive;
        return 1;
    }
    return 0;
}

static int choice_of(int key) {
    switch (key) {
        case BINDING_TOOL_SPADE: return 0;
        case BINDING_TOOL_BLOCK: return 1;
        case BINDING_TOOL_GUN: return 2;
        default: return -1;
    }
}

// A key while a selection menu is open.
static void menu_key(int key) {
    int choice = choice_of(key);
    bool choosing_first = connection.network.connected && !connection.network.joined;
    if (run.game_input.menu == GAME_MENU_TEAM && choice >= 0) {
        int team = choice == 2 ? TEAM_SPECTATOR : choice;
        if (connection.network.joined) {
            network_send_team(team);
            run.game_input.menu = GAME_MENU_NONE;
        } else if (team != TEAM_SPECTATOR) {
            run.game_input.menu_team = team;
            run.game_input.menu = GAME_MENU_WEAPON;
        } else {
            run.game_input.menu_team = team;
            network_send_join(TEAM_SPECTATOR, WEAPON_RIFLE);
            run.game_input.menu = GAME_MENU_NONE;
        }
        return;
    }
    if (run.game_input.menu == GAME_MENU_WEAPON && choice >= 0) {
        if (!connection.network.joined)
            network_send_join(run.game_input.menu_team, choice);
        else
            network_send_weapon(choice);
        run.game_input.menu = GAME_MENU_NONE;
        return;
    }
    bool own_key = (run.game_input.menu == GAME_MENU_TEAM && key == BINDING_CHANGE_TEAM) ||
                   (run.game_input.menu == GAME_MENU_WEAPON && key == BINDING_CHANGE_WEAPON);
    if (own_key || key == BINDING_QUIT_GAME) {
        // The first choice cannot be skipped: before the player exists Esc asks to leave.
        if (!choosing_first)
            run.game_input.menu = GAME_MENU_NONE;
        else if (key == BINDING_QUIT_GAME)
            set_exit_question(!run.game_input.exit_question);
        return;
    }
    if (key == BINDING_CUBE_COLOR_SAMPLE && game_input_hooks.color_sample) game_input_hooks.color_sample();
}

// Fire and aim, from whatever key or mouse button they are bound to: the held tool's uses in
// first person, the choice of the followed player in the follow views. A press needs the chat
// line closed and the exit question too (the freed cursor answers it); a release always reaches
// the tool, which may be waiting for it (a grenade in hand, a line of blocks being drawn).
static void use_key(int key, int action, int ctrl) {
    if (action == 2) return;  // a held key repeats; the use is held, not repeated
    const bool press = action == 1;
    if (press && (game.chat.input_active || run.game_input.exit_question)) return;
    const int button = key == BINDING_FIRE ? 0 : 2;
    if (game.camera.mode == CAM_FIRST_PERSON) {
        if (game_input_hooks.mouse_button) game_input_hooks.mouse_button(button, press ? 0 : 1, ctrl);
    } else if ((game.camera.mode == CAM_SPECTATOR || game.camera.mode == CAM_BODY_VIEW) && press) {
        camera_target_click(button);
    }
}

void game_input_keyboard(int key, int action, int ctrl, int raw_key) {
    if (key == BINDING_FIRE || key == BINDING_AIM) {
        use_key(key, action, ctrl);
        return;
    }
    if (game.chat.input_active) {
        chat_key(key, action, ctrl);
        return;
    }
    if (action != 0) return;  // play reacts to releases
    if (key == BINDING_DEMO_RECORD && game_input_hooks.demo_record) game_input_hooks.demo_record();
    Player* p = local_player();
    const bool first_person = game.camera.mode == CAM_FIRST_PERSON;

    if (!offline_key(key)) {
        if (key == BINDING_LAST_TOOL) {
            if (game_input_hooks.tool_last) game_input_hooks.tool_last();
            goto exit_keys;
        }
        if (key == BINDING_VOLUME_UP || key == BINDING_VOLUME_DOWN) {
            settings.volume = game_input_volume_step(settings.volume, key == BINDING_VOLUME_UP ? 1 : -1);
            sound_volume(settings.volume / 10.0f);
            char line[32];
            snprintf(line, sizeof line, "Volume: %i", settings.volume);
            chat_add(0, 0x0000FF, line);
        }
    }
    if (key == BINDING_CHAT_COMMAND) {
        chat_open(CHAT_LINE_GLOBAL, "/");
        return;
    }
    if (key == BINDING_CHAT_GLOBAL) {
        chat_open(CHAT_LINE_GLOBAL, "");
        return;
    }
exit_keys:
    if (key == BINDING_NO && run.game_input.exit_question) set_exit_question(0);
    // From the exit question the settings and the controls open without leaving the server.
    if (run.game_input.exit_question && (raw_key == GLFW_KEY_O || raw_key == GLFW_KEY_K)) {
        hud_switch(raw_key == GLFW_KEY_O ? &hud_settings : &hud_controls);
        return;
    }
    if (key == BINDING_YES) {
        if (run.game_input.exit_question) {
            // The server browser ends the connection when it is entered; leaving never keeps it.
            hud_switch(&hud_serverlist);
            if (connection.network.connected) network_disconnect();
        } else {
            chat_open(CHAT_LINE_TEAM, "");
        }
        return;
    }
    if (key >= BINDING_CUBE_COLOR_UP && key <= BINDING_CUBE_COLOR_RIGHT && first_person && p &&
        p->held_item == TOOL_BLOCK) {
        uint32_t colour = game_input_palette_step(p->block_red, p->block_green, p->block_blue, key);
        p->block_red = (uint8_t)(colour & 0xFF);
        p->block_green = (uint8_t)(colour >> 8 & 0xFF);
        p->block_blue = (uint8_t)(colour >> 16 & 0xFF);
        network_send_color();
    }
    if (key == BINDING_RELOAD && first_person && p && p->held_item == TOOL_GUN && game_input_hooks.reload)
        game_input_hooks.reload();
    if (key == BINDING_SNEAK && (game.camera.mode == CAM_SPECTATOR || game.camera.mode == CAM_BODY_VIEW))
        camera_toggle_follow();
    if (run.game_input.menu != GAME_MENU_NONE) {
        menu_key(key);
        return;
    }
    if (first_person && game_input_hooks.tool_select) {
        if (key == BINDING_TOOL_SPADE) game_input_hooks.tool_select(TOOL_SPADE);
        if (key == BINDING_TOOL_BLOCK) game_input_hooks.tool_select(TOOL_BLOCK);
        if (key == BINDING_TOOL_GUN) game_input_hooks.tool_select(TOOL_GUN);
        if (key == BINDING_TOOL_GRENADE) game_input_hooks.tool_select(TOOL_GRENADE);
    }
    if (key == BINDING_CHANGE_TEAM) {
        run.game_input.menu = GAME_MENU_TEAM;
        return;
    }
    if (key == BINDING_CHANGE_WEAPON) {
        run.game_input.menu = GAME_MENU_WEAPON;
        return;
    }
    if (key == BINDING_QUIT_GAME) set_exit_question(!run.game_input.exit_question);
    if (key == BINDING_CUBE_COLOR_SAMPLE && game_input_hooks.color_sample) game_input_hooks.color_sample();
}

void game_input_cursor_move(double x, double y) {
    if (run.game_input.mouse_known && !run.game_input.exit_question)
        camera_mouse_look((float)(x - run.game_input.mouse_x), (float)(y - run.game_input.mouse_y));
    run.game_input.mouse_x = x;
    run.game_input.mouse_y = y;
    run.game_input.mouse_known = 1;
}

// The buttons play through their bindings (fire, aim: game_input_keyboard); a button itself
// does nothing more here.
void game_input_mouse_button(double, double, int, int, int) {}

void game_input_scroll(double y_offset) {
    if (game.camera.mode == CAM_FIRST_PERSON && y_offset != 0 && game_input_hooks.tool_cycle)
        game_input_hooks.tool_cycle(y_offset);
}
