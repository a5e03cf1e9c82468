#pragma once
// The chat input line of the game screen (`game.chat.input` and `game.chat.input_active` live with the
// message lists in game/chat.h): editing, completion of the last word against player names,
// team names and server commands, and sending. Main thread only.

constexpr int CHAT_INPUT_MAX = 128;  // characters the line holds

enum ChatLineMode { CHAT_LINE_CLOSED = 0, CHAT_LINE_GLOBAL = 1, CHAT_LINE_TEAM = 2 };

// Opens the line in a mode with a starting text ("/" for a command, else empty).
void chat_open(int mode, const char* text);
// Score of a candidate for a typed word: 2 for each equal byte, 1 for a "*" or a byte equal
// ignoring case, walking both from the start; a mismatch makes the score 0.
int chat_complete_score(const char* candidate, const char* word);
// The best of `count` candidates for the word, or null when none scores above 0.
const char* chat_complete_pick(const char* const* candidates, int count, const char* word);
// The candidates in their order: connected players' names (slot order), the two team names and
// the command words. Writes at most `capacity` pointers (valid until the next game event) and
// answers how many.
int chat_candidates(const char** out, int capacity);
// Replaces the line's last word (after its last space) by its completion, when there is one and
// the result stays within the line.
void chat_complete_line();
// Appends text, cut so that the line stays within CHAT_INPUT_MAX characters.
void chat_append(const char* text);
// A key of the open line: `key` a binding id, `action` 0 release, 1 press, 2 repeat. Presses
// are ignored. Enter sends a non-empty line (global or team) and closes it; Esc closes it;
// Backspace deletes; Tab completes; Control+V pastes the clipboard.
void chat_key(int key, int action, int ctrl);
