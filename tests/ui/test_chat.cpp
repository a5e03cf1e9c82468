// The chat line of the game screen: what a sequence of typed characters and key events leaves
// in the line, with completion against player names, team names and commands.
#include "game/game.h"
#include "ui/chat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "core/config.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/player.h"
#include "net/handlers.h"
#include "support/core_fixtures.h"
#include "ui/game_input.h"
#include "ui/hud_game.h"
#include "ui/run.h"

namespace {

// One input event: a typed character, or a binding's key event (action 0 release, 1 press,
// 2 repeat).
struct Event {
    // Nonzero marks a typed character, and feed then ignores key and action. Zero marks a key
    // event, so up, press and repeat leave this field at 0.
    char character;
    int key;
    int action;
};
Event ch(char c) { return {c, 0, 0}; }
// The line's keys act on release, so one keystroke in the cases below is a single release with no
// press before it.
Event up(int key) { return {0, key, 0}; }
Event press(int key) { return {0, key, 1}; }
// Backspace acts on repeats as well as on the release: after "abcd", one press, two repeats and a
// release make three deletions and leave "a".
Event repeat(int key) { return {0, key, 2}; }

// Gives one event per byte up to the terminator, so an empty text gives none. The result is a
// group of its own, which a case can set between groups of key events.
std::vector<Event> typed(const char* text) {
    std::vector<Event> events;
    for (const char* c = text; *c; c++) events.push_back(ch(*c));
    return events;
}

struct ChatLine : ::testing::Test {
    TempFolder folder;
    // The table test calls this again before each case, so whatever a case changes in the line,
    // its mode or the menu has to be put back here.
    void SetUp() override {
        main_hooks_install();  // typed keys reach the line as the program wires the window
        WorkingDirectory cwd(folder.path);
        // The path is relative, so the temporary folder has to be the working directory before
        // this write and the reload.
        write_text("config.ini", "");
        config_reload();
        player_init();
        game_state = GameState{};
        snprintf(game_state.team_name[0], sizeof game_state.team_name[0], "Blue");
        snprintf(game_state.team_name[1], sizeof game_state.team_name[1], "Green");
        // The player "blue" and the team "Blue" differ only in case, which is what the exact-case
        // completion needs to have a choice.
        const char* names[] = {"DEV_CLIENT", "blue", "Deuce"};
        // The players go to slots 0, 7 and 14. A completion that looked only at the first three
        // slots would find DEV_CLIENT and miss the others.
        for (int i = 0; i < 3; i++) {
            game.players[i * 7].connected = 1;
            snprintf(game.players[i * 7].name, sizeof game.players[i * 7].name, "%s", names[i]);
        }
        game.chat.input[0] = 0;
        game.chat.input_active = CHAT_LINE_CLOSED;
        run.game_input = GameInput{};
    }
    // Feeds the events as the window layer does: characters through the character callback,
    // keys to the game screen.
    void feed(const std::vector<Event>& events) {
        for (const Event& e : events) {
            if (e.character)
                text_input(nullptr, (unsigned char)e.character);
            else
                hud_game.keyboard(e.key, e.action, 0, 0);
        }
    }
};

// Completion takes the candidate with the best score. By the values in the Scores test, "blu"
// earns 6 against the player "blue" but 5 against the team "Blue", so the player wins.
TEST_F(ChatLine, KeySequencesAndWhatTheyLeave) {
    struct Case {
        const char* name;
        std::vector<std::vector<Event>> events;
        const char* line;
        int mode;
    } cases[] = {
        {"T opens global chat, empty", {{up(BINDING_CHAT_GLOBAL)}, typed("hi")}, "hi", CHAT_LINE_GLOBAL},
        {"Y opens team chat", {{up(BINDING_YES)}, typed("go")}, "go", CHAT_LINE_TEAM},
        {"slash opens a command", {{up(BINDING_CHAT_COMMAND)}, typed("ping")}, "/ping", CHAT_LINE_GLOBAL},
        {"lower case completes a command", {{up(BINDING_CHAT_COMMAND)}, typed("he"), {up(BINDING_VIEW_SCORE)}},
         "/help", CHAT_LINE_GLOBAL},
        {"upper case completes it too", {{up(BINDING_CHAT_COMMAND)}, typed("HE"), {up(BINDING_VIEW_SCORE)}},
         "/help", CHAT_LINE_GLOBAL},
        {"a star matches any character", {{up(BINDING_CHAT_COMMAND)}, typed("v*tek"), {up(BINDING_VIEW_SCORE)}},
         "/votekick", CHAT_LINE_GLOBAL},
        {"only the last word completes",
         {{up(BINDING_CHAT_GLOBAL)}, typed("gg dev_c"), {up(BINDING_VIEW_SCORE)}},
         "gg DEV_CLIENT", CHAT_LINE_GLOBAL},
        {"exact case beats a case-blind match", {{up(BINDING_CHAT_GLOBAL)}, typed("blu"), {up(BINDING_VIEW_SCORE)}},
         "blue", CHAT_LINE_GLOBAL},
        {"a team name is a candidate", {{up(BINDING_CHAT_GLOBAL)}, typed("gre"), {up(BINDING_VIEW_SCORE)}},
         "Green", CHAT_LINE_GLOBAL},
        {"a longer word becomes the shorter candidate",
         {{up(BINDING_CHAT_COMMAND)}, typed("helpme"), {up(BINDING_VIEW_SCORE)}}, "/help", CHAT_LINE_GLOBAL},
        {"no candidate leaves the word", {{up(BINDING_CHAT_GLOBAL)}, typed("xyz"), {up(BINDING_VIEW_SCORE)}},
         "xyz", CHAT_LINE_GLOBAL},
        {"Tab on an empty line does nothing", {{up(BINDING_CHAT_GLOBAL), up(BINDING_VIEW_SCORE)}}, "",
         CHAT_LINE_GLOBAL},
        {"presses are ignored, repeats and releases delete",
         {{up(BINDING_CHAT_GLOBAL)}, typed("abcd"),
          {press(BINDING_BACKSPACE), repeat(BINDING_BACKSPACE), repeat(BINDING_BACKSPACE), up(BINDING_BACKSPACE)}},
         "a", CHAT_LINE_GLOBAL},
        {"Backspace on an empty line", {{up(BINDING_CHAT_GLOBAL), up(BINDING_BACKSPACE)}}, "", CHAT_LINE_GLOBAL},
        {"Enter closes and keeps the text", {{up(BINDING_CHAT_GLOBAL)}, typed("bye"), {up(BINDING_ENTER)}}, "bye",
         CHAT_LINE_CLOSED},
        {"Enter on an empty line closes it", {{up(BINDING_CHAT_GLOBAL), up(BINDING_ENTER)}}, "", CHAT_LINE_CLOSED},
        {"Esc closes", {{up(BINDING_YES)}, typed("no"), {up(BINDING_QUIT_GAME)}}, "no", CHAT_LINE_CLOSED},
        {"opening again clears the old text",
         {{up(BINDING_CHAT_GLOBAL)}, typed("old"), {up(BINDING_ENTER), up(BINDING_CHAT_GLOBAL)}}, "",
         CHAT_LINE_GLOBAL},
        {"keys of play do nothing while typing",
         {{up(BINDING_CHAT_GLOBAL), up(BINDING_CHANGE_TEAM), up(BINDING_TOOL_SPADE)}}, "", CHAT_LINE_GLOBAL},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& events : c.events) feed(events);
        // Closing does not empty the buffer: after Enter or Esc the text is still there and only
        // input_active tells that the line is closed. Opening is what clears it.
        EXPECT_STREQ(game.chat.input, c.line) << c.name;
        EXPECT_EQ(game.chat.input_active, c.mode) << c.name;
        EXPECT_EQ(run.game_input.menu, GAME_MENU_NONE) << c.name << ": no menu opened while typing";
    }
}

TEST_F(ChatLine, TheLineHoldsAtMost128Characters) {
    hud_game.keyboard(BINDING_CHAT_GLOBAL, 0, 0, 0);
    // Of 130 typed characters the last two are dropped, and the line stays open with the first
    // 128.
    feed(typed(std::string(130, 'x').c_str()));
    EXPECT_EQ(strlen(game.chat.input), 128u);
    // A paste is cut to what still fits.
    chat_open(CHAT_LINE_GLOBAL, std::string(120, 'y').c_str());
    // 120 characters are in the line, so 8 of these 10 fit and "89" is lost.
    chat_append("0123456789");
    EXPECT_EQ(std::string(game.chat.input), std::string(120, 'y') + "01234567");
    // A completion that would make the line longer than that is not made.
    chat_open(CHAT_LINE_GLOBAL, (std::string(122, 'y') + " /vot").c_str());
    // The line has 122 + 5 = 127 characters. Replacing "/vot" with "/votekick" would make it 132,
    // so the word stays as typed. Unlike a paste, a completion is never cut short.
    chat_complete_line();
    EXPECT_EQ(std::string(game.chat.input), std::string(122, 'y') + " /vot");
}

TEST(ChatCompletion, Scores) {
    EXPECT_EQ(chat_complete_score("/help", "/he"), 6);
    EXPECT_EQ(chat_complete_score("/help", "/HE"), 4);
    EXPECT_EQ(chat_complete_score("/help", "/*e"), 5);
    // One mismatch makes the whole score 0, whatever the characters before it earned.
    EXPECT_EQ(chat_complete_score("/help", "/hx"), 0);
    const char* candidates[] = {"", "/help", "/HELP"};
    // "/HELP" scores 6 and "/help" 4, so the better score wins over the earlier place in the list.
    EXPECT_STREQ(chat_complete_pick(candidates, 3, "/HE"), "/HELP");
    // Without a match the result is null, not the empty candidate, so a caller has to check it
    // before use.
    EXPECT_EQ(chat_complete_pick(candidates, 3, "zz"), nullptr);
}

}  // namespace
