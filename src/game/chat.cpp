#include "game/chat.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/window.h"
#include "game/game.h"


// The log has always shown the game's messages under the main module's name; players' reports
// and whoever reads them look for them there.
#define CHAT_LOG_LOCATION "src/main"

void chat_add(int channel, uint32_t colour, const char* text) {
    if (channel < 0 || channel >= CHAT_CHANNELS || !text) return;
    ChatChannel& c = game.chat.channels[channel];
    // Slot 9 is never filled: a channel keeps its nine newest messages.
    for (int k = 7; k >= 0; k--) {
        memcpy(c.text[k + 1], c.text[k], CHAT_TEXT);
        c.colour[k + 1] = c.colour[k];
        c.time[k + 1] = c.time[k];
    }
    snprintf(c.text[0], CHAT_TEXT, "%s", text);
    c.colour[0] = colour;
    c.time[0] = window_time();
    // Both lists go to the log, so that a player's report shows what the game said; each from
    // its own line, so that a burst of kills never folds chat lines away with it.
    if (channel == 0) log_write(LOG_INFO, CHAT_LOG_LOCATION, __LINE__, "%s", c.text[0]);
    else log_write(LOG_INFO, CHAT_LOG_LOCATION, __LINE__, "%s", c.text[0]);
}

void chat_popup(const char* text, float duration, uint32_t colour) {
    snprintf(game.chat.popup_text, sizeof game.chat.popup_text, "%s", text ? text : "");
    game.chat.popup_time = window_time();
    game.chat.popup_duration = duration;
    game.chat.popup_colour = colour;
}
