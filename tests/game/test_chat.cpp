/*
 * Feeds lines to chat_add and chat_popup and reads the result back from the global game.chat
 * record, which keeps its contents from one case to the next. The log checks also need the level
 * set first and stderr captured around each chat_add, as the line is logged during that call.
 */
#include "game/chat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/log.h"
#include "game/game.h"

namespace {

TEST(Chat, NewestFirstAndNineKept) {
    // Lines left in the shared record could otherwise show up in slot 9 or channel 0, which must
    // be empty below.
    memset(game.chat.channels, 0, sizeof game.chat.channels);
    for (int i = 0; i < 12; i++) chat_add(1, 0x0000FF + i, ("kill " + std::to_string(i)).c_str());
    EXPECT_STREQ(game.chat.channels[1].text[0], "kill 11");
    EXPECT_EQ(game.chat.channels[1].colour[0], 0x0000FFu + 11);
    EXPECT_STREQ(game.chat.channels[1].text[8], "kill 3");
    EXPECT_EQ(game.chat.channels[1].colour[8], 0x0000FFu + 3);
    EXPECT_STREQ(game.chat.channels[1].text[9], "") << "the tenth slot is never filled";
    EXPECT_STREQ(game.chat.channels[0].text[0], "") << "channels are separate";
}

TEST(Chat, LongTextIsCutAndBothListsAreLoggedAsPlainText) {
    log_set_level(LOG_INFO);
    std::string long_text(300, 'x');
    testing::internal::CaptureStderr();
    chat_add(1, 0xFFFFFF, long_text.c_str());
    std::string feed_log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(strlen(game.chat.channels[1].text[0]), 255u);
    EXPECT_NE(feed_log.find("INFO  src/main:"), std::string::npos) << feed_log;
    EXPECT_NE(feed_log.find(": " + std::string(255, 'x') + "\n"), std::string::npos) << "the event feed, as cut";

    testing::internal::CaptureStderr();
    // If this text were used as a format string, the percent sequences would be expanded; it must
    // come out verbatim.
    chat_add(0, 0x00FFFF, "100%s %n %d done");
    std::string chat_log = testing::internal::GetCapturedStderr();
    EXPECT_NE(chat_log.find("INFO  src/main:"), std::string::npos) << chat_log;
    EXPECT_NE(chat_log.find(": 100%s %n %d done\n"), std::string::npos) << chat_log;
    EXPECT_EQ(game.chat.channels[0].colour[0], 0x00FFFFu);
}

TEST(Chat, PopupCopiesCutsAndTimes) {
    std::string long_text(400, 'p');
    chat_popup(long_text.c_str(), 3.5f, 0x0000FF);
    EXPECT_EQ(strlen(game.chat.popup_text), 255u);
    EXPECT_EQ(game.chat.popup_duration, 3.5f);
    EXPECT_EQ(game.chat.popup_colour, 0x0000FFu);
    chat_popup("Blue team wins", 2.0f, 0xFF0000);
    EXPECT_STREQ(game.chat.popup_text, "Blue team wins");
}

}  // namespace
