// Runs the built client from a fresh run folder, as a player would start it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "support/core_fixtures.h"

namespace {

// Runs the built client as a child process in a temporary folder and judges it by exit status, log
// text and the folders it leaves behind. A test writes config.ini first if the run needs one, then
// calls start, because the client reads its configuration while starting. Short runs are waited
// for until they end by themselves. Long runs are polled until "Version: " is logged, then sent a
// signal and expected to exit with status 0.
const std::string program = HEXCAIRN_RUN_DIR "/hexcairn";

// The shipped defaults, without opening a news page at exit.
std::string quiet_config() {
    std::string text = read_text(HEXCAIRN_SOURCE_DIR "/resources/config.ini");
    size_t at = text.find("show_news ");
    size_t one = text.find("= 1", at);
    // Overwrites the digit in place, two characters past the equals sign: in "show_news = 1" the
    // match starts at offset 10 and the digit is at 12. If either search fails the text stays as
    // it was.
    if (at != std::string::npos && one != std::string::npos) text[one + 2] = '0';
    // A chosen name: the first start's name question would hold a command-line join.
    return std::regex_replace(text, std::regex("(^|\n)name( *)= [^\r\n]*"), "$1name$2= Tester");
}

// For the tests of a start that opens the window.
#define NEEDS_DISPLAY() \
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)"

struct Startup : ::testing::Test {
    TempFolder run;
    // Built from `run`, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string output_path = run.file("output.txt");
    ChildProcess child;
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test tries to start a
        // missing program.
        ASSERT_TRUE(std::filesystem::exists(program)) << program;
        // The asset folders of the build's run folder, shared read-only.
        for (const char* assets : {"png", "kv6", "wav", "fonts"}) {
            std::filesystem::path from = std::filesystem::path(HEXCAIRN_RUN_DIR) / assets;
            std::error_code error;
            // The error_code overload keeps a failed link from throwing; the error is ignored and
            // set-up goes on.
            if (std::filesystem::is_directory(from)) std::filesystem::create_directory_symlink(from, run.file(assets), error);
        }
    }
    void TearDown() override {
        // Also reached after a failed ASSERT, which leaves the test body early, perhaps with the
        // child still running. The pid check passes over tests that started none.
        if (child.pid > 0) child_wait(&child, 0);
    }
    void start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        child = child_start(program, args, run.path, output_path, env);
    }
    // Reads the file anew on every call, so two calls can differ while the child is still writing.
    std::string output() { return read_text(output_path); }
    // Whether the program has ended already (it then stays reaped for the test's checks).
    bool ended() { return !child_running(&child); }
    // Polls `ready` every 20 ms for up to `seconds`.
    template <typename F>
    bool eventually(F ready, double seconds) {
        struct timespec pause = {0, 20 * 1000 * 1000};
        // Counts pauses rather than clock time: 30 seconds means about 1500 polls, and the time
        // spent inside `ready` comes on top.
        for (double t = 0; t < seconds; t += 0.02) {
            if (ready()) return true;
            nanosleep(&pause, nullptr);
        }
        // One last check, so a condition that came true during the final pause still counts.
        return ready();
    }
};

TEST_F(Startup, HelpLogsTheUsageAndExitsZeroWithoutADisplay) {
    write_text(run.file("config.ini"), quiet_config());
    // Both variables are blanked, so a usage path that needed a window would fail here.
    start({"--help"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(child_wait(&child, 30));
    EXPECT_EQ(child.status, 0);
    std::string text = output();
    EXPECT_NE(text.find(" INFO  src/main:"), std::string::npos) << text;
    EXPECT_NE(text.find(": Usage: client                     [server browser]\n"), std::string::npos) << text;
    EXPECT_NE(text.find(":        client -qbx://<ip>:<port>  [custom address]\n"), std::string::npos) << text;
}

TEST_F(Startup, MissingConfigIsFatal) {
    // No config.ini is written, which is the condition under test.
    start({});
    ASSERT_TRUE(child_wait(&child, 30));
    EXPECT_EQ(child.status, 1);
    EXPECT_TRUE(text_contains_match(output(), "FATAL src/file:+: ERROR: failed to open 'config.ini', exiting\n"))
        << output();
    // The folders and the log file exist before the configuration is read.
    for (const char* folder : {"logs", "cache", "screenshots"})
        EXPECT_TRUE(std::filesystem::is_directory(run.file(folder))) << folder;
}

TEST_F(Startup, NoDisplayIsFatal) {
    write_text(run.file("config.ini"), quiet_config());
    start({}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(child_wait(&child, 30));
    EXPECT_EQ(child.status, 1);
    EXPECT_TRUE(text_contains_match(output(), "FATAL src/window:+: GLFW3 init failed\n")) << output();
}

TEST_F(Startup, UnreachableAddressFailsTheConnection) {
    NEEDS_DISPLAY();
    write_text(run.file("config.ini"), quiet_config());
    // Port 1 on the loopback address normally has no listener, so the attempt fails without
    // leaving the machine.
    start({"-qbx://127.0.0.1:1"});
    ASSERT_TRUE(child_wait(&child, 30));
    EXPECT_EQ(child.status, 1);
    EXPECT_NE(output().find("ERROR src/main:"), std::string::npos) << output();
    EXPECT_NE(output().find(": Error: Connection failed (use --help for instructions)\n"), std::string::npos);
}

TEST_F(Startup, CtrlCLeavesNormally) {
    NEEDS_DISPLAY();
    write_text(run.file("config.ini"), quiet_config());
    start({});
    // `ended()` stops the polling as soon as the client dies; the next check then tells that apart
    // from a real start.
    ASSERT_TRUE(eventually([&] { return output().find("Version: ") != std::string::npos || ended(); }, 30));
    ASSERT_FALSE(ended()) << output();
    // Left to its default action, SIGINT would kill the process, so status 0 below shows the
    // client handled it and exited by itself.
    kill(child.pid, SIGINT);
    ASSERT_TRUE(child_wait(&child, 15)) << "still running after SIGINT";
    EXPECT_EQ(child.status, 0) << output();
}

TEST_F(Startup, NormalStartLogsToTheDailyFileOpensTheWindowAndEndsOnSigterm) {
    NEEDS_DISPLAY();
    write_text(run.file("config.ini"), quiet_config());
    char name[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // Gives "logs/", month-day-year in local time and ".log", 19 characters in all, well within
    // the buffer.
    strftime(name, sizeof name, "logs/%m-%d-%Y.log", &local);
    std::string log_path = run.file(name);

    start({});
    ASSERT_TRUE(eventually([&] { return read_text(log_path).find("Version: ") != std::string::npos || ended(); }, 30));
    ASSERT_FALSE(ended()) << output();
    // The added newline lets a pattern that begins with one match the very first log line too.
    std::string log = "\n" + read_text(log_path);
    EXPECT_TRUE(text_contains_match(log, "\n####-##-## ##:##:## INFO  src/main:+: Game started!\n")) << log;

    // xdotool is optional: without it the title check is left out and the rest of the test still
    // runs.
    if (system("command -v xdotool >/dev/null 2>&1") == 0) {
        EXPECT_TRUE(eventually(
            [] { return system("xdotool search --name '^Hexcairn v0\\.1\\.4$' >/dev/null 2>&1") == 0; }, 15))
            << "no window titled \"Hexcairn v0.1.4\"";
    }

    kill(child.pid, SIGTERM);
    ASSERT_TRUE(child_wait(&child, 15)) << "still running after SIGTERM";
    EXPECT_EQ(child.status, 0) << output();
}

TEST_F(Startup, WithoutASoundDeviceItWarnsOnceAndRunsSilently) {
    write_text(run.file("config.ini"), quiet_config());
    start({}, {"ALSOFT_DRIVERS=no-such-driver"});  // OpenAL Soft then finds no device at all
    ASSERT_TRUE(eventually([&] { return output().find("Version: ") != std::string::npos || ended(); }, 30));
    ASSERT_FALSE(ended()) << output();
    kill(child.pid, SIGTERM);
    ASSERT_TRUE(child_wait(&child, 15)) << "still running after SIGTERM";
    EXPECT_EQ(child.status, 0) << output();
    // Read again after the exit, so the checks below cover shutdown messages as well.
    std::string text = output();
    size_t first = text.find("Could not open sound device!");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_TRUE(text_contains_match(text, "WARN  src/sound:+: Could not open sound device!\n")) << text;
    // Searching from one past the first hit finds only a second warning.
    EXPECT_EQ(text.find("Could not open sound device!", first + 1), std::string::npos) << "warned twice";
    EXPECT_EQ(text.find("sound channel"), std::string::npos) << text;
}

}  // namespace
