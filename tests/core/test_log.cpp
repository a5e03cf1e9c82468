#include "core/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/core_fixtures.h"

namespace {

std::string console(int level, const char* location, int line, bool colours, const char* message) {
    char out[512];
    log_format_console(out, sizeof out, level, location, line, (long)time(nullptr), colours, message);
    return out;
}

std::string file_line(int level, const char* location, int line, const char* message) {
    char out[512];
    log_format_file(out, sizeof out, level, location, line, (long)time(nullptr), message);
    return out;
}

TEST(Log, ConsoleLinePadsLevelNamesToLineUp) {
    struct Case {
        int level;
        const char* text;
    } cases[] = {{LOG_TRACE, "TRACE "}, {LOG_DEBUG, "DEBUG "}, {LOG_INFO, "INFO  "},
                 {LOG_WARN, "WARN  "},  {LOG_ERROR, "ERROR "}, {LOG_FATAL, "FATAL "}};
    for (const Case& c : cases) {
        std::string line = console(c.level, "src/main", 12, false, "hello");
        EXPECT_TRUE(text_matches(line, "##:##:## " + std::string(c.text) + "src/main:12: hello\n")) << line;
    }
}

TEST(Log, ConsoleColoursAreEscapesAroundTimeLevelAndLocation) {
    std::string line = console(LOG_ERROR, "src/network", 7, true, "lost");
    // time grey, level light red, location dark grey, then the normal colour before the message
    EXPECT_TRUE(text_matches(line, "\033[37m##:##:## \033[91mERROR \033[90msrc/network:7: \033[0mlost\n")) << line;
}

TEST(Log, FileLinePadsLevelToFive) {
    std::string line = file_line(LOG_WARN, "src/map", 3, "careful");
    EXPECT_TRUE(text_matches(line, "####-##-## ##:##:## WARN  src/map:3: careful\n")) << line;
    line = file_line(LOG_INFO, "src/main", 1, "Game started!");
    EXPECT_TRUE(text_matches(line, "####-##-## ##:##:## INFO  src/main:1: Game started!\n")) << line;
}

TEST(Log, LocationIsSrcAndModuleName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"/any/where/src/world/map.cpp", "src/map"},
                 {"src/core/main.cpp", "src/main"},
                 {"src/network", "src/network"},
                 {"config.h", "src/config"}};
    for (const Case& c : cases) {
        char out[64];
        log_location(out, sizeof out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

struct LogFile : ::testing::Test {
    TempFolder folder;
    FILE* file = nullptr;
    void SetUp() override {
        file = fopen(folder.file("log.txt").c_str(), "w");
        ASSERT_NE(file, nullptr);
        log_set_file(file);
        log_set_level(LOG_INFO);
    }
    void TearDown() override {
        log_set_file(nullptr);
        fclose(file);
    }
    std::string text() { return read_text(folder.file("log.txt")); }
};

TEST_F(LogFile, RecordBelowLevelWritesNothingAnywhere) {
    testing::internal::CaptureStderr();
    log_debug("hidden %d", 1);
    log_trace("hidden too");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(text(), "");
}

TEST_F(LogFile, RecordGoesToConsoleAndFileWithItsLine) {
    testing::internal::CaptureStderr();
    log_warn("value %d", 42);
    int line = __LINE__ - 1;
    std::string err = testing::internal::GetCapturedStderr();
    std::string where = "src/test_log:" + std::to_string(line) + ": value 42\n";
    // Standard error is not a terminal here: no colour escapes.
    EXPECT_NE(err.find("WARN  " + where), std::string::npos) << err;
    EXPECT_EQ(err.find('\033'), std::string::npos);
    EXPECT_NE(text().find("WARN  " + where), std::string::npos) << text();
}

TEST_F(LogFile, RecordsOfManyThreadsNeverInterleave) {
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++) log_info("thread %d record %d with some text to widen the line", t, i);
        });
    for (std::thread& t : threads) t.join();
    testing::internal::GetCapturedStderr();
    std::istringstream lines(text());
    const char* form = "####-##-## ##:##:## INFO  src/test_log:+: thread # record + with some text to widen the line";
    int count = 0;
    for (std::string line; std::getline(lines, line); count++) ASSERT_TRUE(text_matches(line, form)) << line;
    EXPECT_EQ(count, 800);
}

TEST(LogDeathTest, AllocationFailureIsFatalWithFunctionAndLine) {
    EXPECT_EXIT(log_alloc_failure("list_add", "src/core/list.cpp", 21), testing::ExitedWithCode(1),
                "FATAL src/list:21: Critical error: memory allocation failed \\(list_add:21\\)");
}

}  // namespace
