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
extern ChatChannel chat[CHAT_CHANNELS];

// Pushes a message into channel 0 (chat, also logged) or 1 (kill feed).
void chat_add(int channel, uint32_t colour, const char* text);

// The big centred message, shown while window_time() - chat_popup_time < chat_popup_duration.
extern char chat_popup_text[CHAT_TEXT];
extern uint32_t chat_popup_colour;
extern float chat_popup_duration;
extern float chat_popup_time;
void chat_popup(const char* text, float duration, uint32_t colour);

// The line the player is typing; chat_input_active 0 closed, 1 global chat, 2 team chat.
extern char chat_input[CHAT_TEXT];
extern int chat_input_active;
