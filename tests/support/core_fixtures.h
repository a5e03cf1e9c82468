#pragma once
// Helpers of the core tests: a fresh temporary folder, working-directory changes, whole-file
// reads and writes, and running the built program as a child process.
#include <string>
#include <vector>

// A new empty folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Makes `path` the working directory until the guard ends.
struct WorkingDirectory {
    std::string previous;
    explicit WorkingDirectory(const std::string& path);
    ~WorkingDirectory();
};

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// A child process started in folder `cwd` with standard error (and output) going to
// `output_path`; `extra_env` entries ("NAME=value") are added to the environment or replace
// the variable of that name.
struct ChildProcess {
    int pid = -1;
    int status = -1;  // exit status once finished; -1 while running, -2 when killed by a signal
};
ChildProcess child_start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& output_path,
                         const std::vector<std::string>& extra_env = {});
// Whether the child still runs; once it has ended its status is recorded.
bool child_running(ChildProcess* child);
// Waits up to `seconds` for the child to end; kills it with SIGKILL when it does not.
// Returns true when it ended by itself.
bool child_wait(ChildProcess* child, double seconds);

// Puts a stand-in for the desktop's opener (xdg-open) first on PATH while it lives. Each run
// appends one line to its record: every argument it was given, in brackets.
struct FakeOpener {
    TempFolder folder;
    std::string old_path;
    FakeOpener();
    ~FakeOpener();
    // The recorded runs, after waiting up to two seconds for at least `count` of them.
    std::vector<std::string> runs(size_t count = 1);
};

// Whole-text match against a pattern in which '#' stands for one digit and '+' for one or more
// digits; every other character stands for itself. (Much lighter to build than <regex>.)
bool text_matches(const std::string& text, const std::string& pattern);
// Whether some part of the text matches the pattern.
bool text_contains_match(const std::string& text, const std::string& pattern);

// For death tests of fatal failures: registers an at-exit handler that writes to standard error
// which thread ended the program, "ended on the main thread" (the calling one) or "ended off the
// main thread", and whether threads started since this call still run then ("all threads
// started since were stopped" or "N threads started since still run").
void report_ending_thread();
