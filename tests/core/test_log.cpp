/*
 * Checks the log from its line formatting up to its limits. The first tests call the formatting
 * functions directly; the LogFile tests send records through the logging calls, capture standard
 * error and read the file back to compare the two outputs. The logger's file, level, limits and
 * clock are global, so the fixture attaches its own file before each test and restores the clock
 * and limits afterwards. Fake time drives the folding of repeated records, and small limits make
 * the file fill quickly.
 */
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

// The current time goes into the line, so the tests match it with text_matches(), where # stands
// for one digit and + for a run of digits.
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

// Level names are padded to six columns, the space before the location included, so INFO and WARN
// get two spaces where ERROR gets one.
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

// Folders and the extension are dropped and src/ is put in front, so src/world/map.cpp and a bare
// map.h would both be reported as src/map. A location already in that form comes out unchanged.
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
    // The log is detached before the file is closed, so that it never holds a closed stream.
    // Limits and clock outlive a test and would otherwise change the next one.
    void TearDown() override {
        log_set_file(nullptr);
        fclose(file);
        log_set_limits({LOG_FOLD_BURST, LOG_FILE_MAX, LOG_FILE_RESERVE});
        log_clock = saved_clock;
    }
    // The file is read while the log still has it open, so a record is visible here only because
    // it has already been flushed.
    std::string text() { return read_text(folder.file("log.txt")); }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Initialised when the fixture is built, before a test body can replace the clock.
    double (*saved_clock)() = log_clock;
};

double fake_now;
double fake_clock() { return fake_now; }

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
    // This has to stay directly below the log_warn() call, whose line number it works out.
    int line = __LINE__ - 1;
    std::string err = testing::internal::GetCapturedStderr();
    std::string where = "src/test_log:" + std::to_string(line) + ": value 42\n";
    // Standard error is not a terminal here: no colour escapes.
    EXPECT_NE(err.find("WARN  " + where), std::string::npos) << err;
    EXPECT_EQ(err.find('\033'), std::string::npos);
    EXPECT_NE(text().find("WARN  " + where), std::string::npos) << text();
}

TEST_F(LogFile, ControlBytesOfAMessageNeverReachTheConsoleOrTheFile) {
    testing::internal::CaptureStderr();
    // A server's text that forges a second record and clears the terminal.
    log_info("chat: %s", "hi\n2026-01-01 00:00:00 FATAL src/main:1: forged\r\033[2J\x7f\tend");
    std::string err = testing::internal::GetCapturedStderr();
    // Each control byte is replaced one for one: the newline, carriage return, escape and 0x7f
    // become question marks and the tab becomes a space. The forged text therefore stays inside a
    // single record.
    const std::string clean = "chat: hi?2026-01-01 00:00:00 FATAL src/main:1: forged??[2J? end\n";
    EXPECT_NE(err.find(clean), std::string::npos) << err;
    EXPECT_EQ(err.find('\033'), std::string::npos);
    ASSERT_EQ(lines().size(), 1u) << text();
    EXPECT_NE(text().find(clean), std::string::npos) << text();
}

// Four threads write 200 records each. A record torn by another thread would fail the pattern, and
// a lost one would make the count differ from 800.
TEST_F(LogFile, RecordsOfManyThreadsNeverInterleave) {
    log_set_limits({1000, LOG_FILE_MAX, LOG_FILE_RESERVE});  // all 800 from one site, unfolded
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

// A flood from one call site is cut to the burst each second, then one line with the count and
// the last message at the same site; other sites and FATAL records are not held back by it.
TEST_F(LogFile, RepeatedRecordsOfOneKindFoldIntoACountPerSecond) {
    // The fake clock moves only when the test sets fake_now, so the whole flood falls within one
    // second however slowly the test runs.
    log_clock = fake_clock;
    fake_now = 100.0;
    log_set_file(file);  // a fresh fold state
    testing::internal::CaptureStderr();
    auto flood = [](int n) {
        for (int i = 0; i < n; i++) log_info("chat line %d", i);
    };
    // Two lines up is the log_info() call inside the lambda, the one site whose records are
    // folded.
    const int flood_line = __LINE__ - 2;
    flood(LOG_FOLD_BURST + 30);
    log_error("another kind");
    for (int i = 0; i < 3; i++) log_fatal("fatal %d", i);
    fake_now = 100.5;
    log_flush();  // within the second: nothing yet
    std::vector<std::string> first = lines();
    // The burst, one error and three fatal records are written at once; the 30 records held back
    // are not mentioned yet.
    EXPECT_EQ(first.size(), (size_t)LOG_FOLD_BURST + 1 + 3);
    fake_now = 101.0;
    log_flush();
    flood(2);  // a new second: written again
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), (size_t)LOG_FOLD_BURST + 1 + 3 + 1 + 2);
    const std::string site = "src/test_log:" + std::to_string(flood_line) + ": ";
    EXPECT_TRUE(text_matches(all[LOG_FOLD_BURST - 1], "####-##-## ##:##:## INFO  " + site + "chat line 19")) << all[19];
    EXPECT_NE(all[LOG_FOLD_BURST].find("ERROR src/test_log:"), std::string::npos);
    EXPECT_TRUE(text_matches(all[LOG_FOLD_BURST + 4],
                             "####-##-## ##:##:## INFO  " + site + "30 more like this within a second, the last one: "
                             "chat line 49"))
        << all[LOG_FOLD_BURST + 4];
    EXPECT_NE(all.back().find(site + "chat line 1"), std::string::npos);
    EXPECT_NE(err.find("30 more like this"), std::string::npos);  // the console is folded alike
    EXPECT_EQ(err.find("chat line 20\n"), std::string::npos);
}

// The day's file stops at its limit with a line saying so, keeps its last part for the start of
// later runs, and never grows past the limit however many runs write to it.
TEST_F(LogFile, FileStopsAtItsLimitAndKeepsRoomForLaterRuns) {
    const long max = 16384, reserve = 4096;
    // A burst of a million keeps folding out of the way, so that only the size limit can stop the
    // flood.
    log_set_limits({1000000, max, reserve});
    testing::internal::CaptureStderr();
    log_set_file(file);
    for (int i = 0; i < 2000; i++) log_info("record %d of the flood, long enough to fill the file soon", i);
    std::vector<std::string> first = lines();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.back().find("WARN  src/log:"), std::string::npos) << first.back();
    EXPECT_NE(first.back().find("Log file limit of 16384 bytes reached"), std::string::npos);
    long size = (long)text().size();
    EXPECT_LE(size, max - reserve);
    // The first run may use 16384 - 4096 = 12288 bytes. The allowance of 600 covers the closing
    // notice and a record that no longer fitted.
    EXPECT_GT(size, max - reserve - 600);
    // Later runs of the day: each still gets its first records in, until the reserve is used up.
    int kept = 0;
    for (int run = 0; run < 40; run++) {
        log_set_file(nullptr);
        fclose(file);
        // Opened for appending, so what earlier runs wrote stays and counts towards the limit.
        file = fopen(folder.file("log.txt").c_str(), "a");
        ASSERT_NE(file, nullptr);
        log_set_file(file);
        log_error("start-up failure of run %d", run);
        for (int i = 0; i < 50; i++) log_info("record %d of run %d", i, run);
        // The newline after the number keeps run 1 from matching the line of run 10.
        kept += text().find("start-up failure of run " + std::to_string(run) + "\n") != std::string::npos;
        ASSERT_LE((long)text().size(), max);
    }
    testing::internal::GetCapturedStderr();
    // One run tries to write 51 lines of about 60 bytes, some 3 KB, so two unrestrained runs would
    // use up the 4096 bytes. At least ten start-up lines getting in shows that each run takes only
    // a share, and fewer than 40 shows that the reserve does run out.
    EXPECT_GE(kept, 10);
    EXPECT_LT(kept, 40);
}

// The path is shortened to src/list as for any other record, and the function name appears in the
// message with the line. The parentheses are escaped because the expected text is a regular
// expression.
TEST(LogDeathTest, AllocationFailureIsFatalWithFunctionAndLine) {
    EXPECT_EXIT(log_alloc_failure("list_add", "src/core/list.cpp", 21), testing::ExitedWithCode(1),
                "FATAL src/list:21: Critical error: memory allocation failed \\(list_add:21\\)");
}

}  // namespace
