#pragma once
// The message lists (chat and kill feed) with the one big centred popup message, and the text of
// the chat line the player is typing (its editing is ui/chat's). Main thread only.
#include <cstdint>


#define CHAT_CHANNELS 2  // 0 chat, 1 kill feed
#define CHAT_SLOTS 10    // slot 0 is the newest
#define CHAT_TEXT 256

struct ChatChannel {
    char text[CHAT_SLOTS][CHAT_TEXT];
    uint32_t colour[CHAT_SLOTS];  // 0x00BBGGRR
    float time[CHAT_SLOTS];       // window_time() when the message arrived
};

// Pushes a message into channel 0 (chat, also logged) or 1 (kill feed).
void chat_add(int channel, uint32_t colour, const char* text);

// The big centred message (game.chat.popup_*), shown for `duration` seconds.
void chat_popup(const char* text, float duration, uint32_t colour);

// The game's messages (game.chat, game/game.h).
struct ChatState {
    ChatChannel channels[CHAT_CHANNELS];
    // The big centred message, shown while window_time() - popup_time < popup_duration.
    char popup_text[CHAT_TEXT];
    uint32_t popup_colour;
    float popup_duration;
    float popup_time;
    // The line the player is typing; input_active 0 closed, 1 global chat, 2 team chat.
    char input[CHAT_TEXT];
    int input_active;
};
