/*
 * Edits the chat input line: opening it, appending text, completing the last word and reacting to
 * keys. All functions work on game.chat.input, a zero-terminated buffer, and on input_active,
 * which holds the line's mode. chat_key drives the rest; completion gathers candidates, scores
 * them against the last word and replaces that word with the best one.
 */
#include "ui/chat.h"

#include <cctype>
#include <cstring>

#include "core/config.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/game.h"
#include "game/player.h"
#include "net/handlers.h"
#include "net/network.h"

static const char* const chat_commands[] = {
    "/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time", "/admin", "/ping",
};
// Sizes the candidate array in chat_complete_line, so a new command needs only its table entry.
constexpr int chat_command_count = (int)(sizeof chat_commands / sizeof chat_commands[0]);

void chat_open(int mode, const char* text) {
    game.chat.input_active = mode;
    // Clearing comes first because chat_append adds to whatever the line holds.
    game.chat.input[0] = 0;
    if (text) chat_append(text);
}

// Compares up to the end of the shorter string: 2 points for an equal byte, 1 for a match in the
// other case or a typed '*', and 0 overall at the first mismatch. "/med" scores 8 against
// "/medkit"; "al" scores 3 against "Alice".
int chat_complete_score(const char* candidate, const char* word) {
    int score = 0;
    for (int j = 0; candidate[j] && word[j]; j++) {
        // tolower needs an unsigned char value; a negative char would be undefined behaviour.
        unsigned char c = (unsigned char)candidate[j], w = (unsigned char)word[j];
        if (c == w)
            score += 2;
        else if (w == '*' || tolower(c) == tolower(w))
            score += 1;
        else
            return 0;
    }
    return score;
}

const char* chat_complete_pick(const char* const* candidates, int count, const char* word) {
    const char* best = nullptr;
    int best_score = 0;
    for (int i = 0; i < count; i++) {
        if (!candidates[i] || !candidates[i][0]) continue;
        int score = chat_complete_score(candidates[i], word);
        // Strictly greater, so on a tie the earlier candidate wins: players, then teams, then
        // commands. An empty word scores 0 everywhere and gives null.
        if (score > best_score) best = candidates[i], best_score = score;
    }
    return best;
}

int chat_candidates(const char** out, int capacity) {
    int n = 0;
    auto add = [&](const char* text) {
        if (n < capacity) out[n++] = text;
    };
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (game.players[i].connected) add(game.players[i].name);
    add(game_state.team_name[0]);
    add(game_state.team_name[1]);
    for (const char* command : chat_commands) add(command);
    return n;
}

void chat_complete_line() {
    size_t length = strlen(game.chat.input);
    if (length == 0) return;
    char* space = strrchr(game.chat.input, ' ');
    char* word = space ? space + 1 : game.chat.input;
    const char* candidates[PLAYERS_MAX + 2 + chat_command_count];
    int count = chat_candidates(candidates, (int)(sizeof candidates / sizeof candidates[0]));
    const char* pick = chat_complete_pick(candidates, count, word);
    // length still includes the word being replaced, so the result stays under the limit. "hi
    // /med" (7) plus "/medkit" (7) is tested as 14, though the new line has 10 characters.
    if (!pick || strlen(pick) + length >= (size_t)CHAT_INPUT_MAX) return;
    // The pick may be shorter than the word; both fit the buffer, which holds CHAT_TEXT bytes.
    memmove(word, pick, strlen(pick) + 1);
}

void chat_append(const char* text) {
    if (!text) return;
    size_t length = strlen(game.chat.input);
    while (*text && length < (size_t)CHAT_INPUT_MAX) game.chat.input[length++] = *text++;
    // Text beyond CHAT_INPUT_MAX bytes is dropped; the terminator may land at that index, so the
    // buffer needs one byte more.
    game.chat.input[length] = 0;
}

void chat_key(int key, int action, int ctrl) {
    if (action == 1) return;  // the line reacts to releases and repeats
    if (key == BINDING_VIEW_SCORE) {
        if (game.chat.input[0]) chat_complete_line();
    } else if (key == BINDING_PASTE && ctrl) {
        chat_append(window_clipboard());
    } else if (key == BINDING_ENTER || key == BINDING_QUIT_GAME) {
        if (key == BINDING_ENTER && game.chat.input[0])
            network_send_chat(game.chat.input_active == CHAT_LINE_GLOBAL ? CHAT_ALL : CHAT_TEAM, game.chat.input);
        // Both keys close the line, but only enter sends, and an empty line is not sent. The text
        // stays in the buffer until chat_open clears it.
        game.chat.input_active = CHAT_LINE_CLOSED;
    } else if (key == BINDING_BACKSPACE) {
        size_t length = strlen(game.chat.input);
        if (length > 0) game.chat.input[length - 1] = 0;
    }
}
