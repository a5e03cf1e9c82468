/*
 * Gives the tests scoped folders and directory changes, whole-file text access, child processes,
 * digit patterns, a recorded opener and an at-exit thread report. The guards undo their change in
 * the destructor, so their lifetime must span the code that relies on it. A child goes from
 * child_start to child_running or child_wait, which reap it and then set its pid to -1 to mark
 * that there is nothing left to wait for. FakeOpener changes PATH for the whole process, and
 * children started meanwhile inherit it through environ.
 */
#include "support/core_fixtures.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

// mkdtemp overwrites the X's in place, hence the writable, zero-terminated copy. On failure path
// stays empty, which the destructor checks before removing.
TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hexcairn-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data())) path = buffer.data();
}

TempFolder::~TempFolder() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
}

// Throws when the folder can't be entered; the destructor then doesn't run and the working
// directory is unchanged.
WorkingDirectory::WorkingDirectory(const std::string& path) {
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code error;
    std::filesystem::current_path(previous, error);
}

// A file that can't be opened reads as an empty string, so callers can poll for one that doesn't
// exist yet.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

ChildProcess child_start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& output_path,
                         const std::vector<std::string>& extra_env) {
    std::vector<std::string> env = extra_env;
    // The comparison includes the '=', so an extra "PATH=/x" compares five characters and drops
    // the inherited PATH but keeps PATHEXT.
    auto replaced = [&](const char* entry) {
        for (const std::string& e : extra_env)
            if (!strncmp(entry, e.c_str(), e.find('=') + 1)) return true;
        return false;
    };
    for (char** e = environ; *e; e++)
        if (!replaced(*e)) env.emplace_back(*e);
    // The pointer arrays borrow from program, args and env, and are built before fork so that the
    // child need not allocate memory.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    ChildProcess child;
    child.pid = fork();
    // The child leaves through _exit, which skips the at-exit handlers and stdio buffers it copied
    // from the parent. Status 126 means the folder couldn't be entered, 127 that the program
    // couldn't be executed.
    if (child.pid == 0) {
        int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // execve doesn't search PATH, and a relative program path is resolved against cwd, because
        // chdir came first.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

bool child_running(ChildProcess* child) {
    if (child->pid <= 0) return false;
    int status = 0;
    // With WNOHANG waitpid answers 0 while the child runs. Once it returns the pid the child is
    // reaped, and that number must not be waited for or signalled again.
    if (waitpid(child->pid, &status, WNOHANG) != child->pid) return true;
    child->status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    child->pid = -1;
    return false;
}

// Polls every 10 ms, counting the nominal pauses, so the real wait runs slightly longer than
// seconds. A child that never started or was already reaped answers false at once.
bool child_wait(ChildProcess* child, double seconds) {
    if (child->pid <= 0) return false;
    struct timespec pause = {0, 10 * 1000 * 1000};
    for (double waited = 0; waited < seconds; waited += 0.01) {
        if (!child_running(child)) return true;
        nanosleep(&pause, nullptr);
    }
    // Catches a child that ended during the last pause, before resorting to SIGKILL.
    if (!child_running(child)) return true;
    kill(child->pid, SIGKILL);
    // Blocks until the killed child is reaped, so that no zombie remains.
    waitpid(child->pid, nullptr, 0);
    child->pid = -1;
    child->status = -2;
    return false;
}

// Length of the match of `pattern` at the start of `text`, or -1.
static long match_at(const char* text, const char* pattern) {
    const char* start = text;
    for (; *pattern; pattern++) {
        if (*pattern == '#') {
            if (!isdigit((unsigned char)*text)) return -1;
            text++;
        } else if (*pattern == '+') {
            // '+' takes the whole run of digits and never gives one back, so "+#" can't match,
            // while "+ ms" on "12 ms" gives 5.
            if (!isdigit((unsigned char)*text)) return -1;
            while (isdigit((unsigned char)*text)) text++;
        } else {
            if (*text != *pattern) return -1;
            text++;
        }
    }
    return text - start;
}

// A prefix match is shorter than the text and a failed one is -1, so neither equals the size.
bool text_matches(const std::string& text, const std::string& pattern) {
    return match_at(text.c_str(), pattern.c_str()) == (long)text.size();
}

bool text_contains_match(const std::string& text, const std::string& pattern) {
    // Includes the position at the end, where an empty pattern still matches. For "a12b" and "#b"
    // the match is found at i = 2.
    for (size_t i = 0; i <= text.size(); i++)
        if (match_at(text.c_str() + i, pattern.c_str()) >= 0) return true;
    return false;
}

FakeOpener::FakeOpener() {
    std::string script = folder.file("xdg-open");
    // The script finds its record through its own path, so "opened" lands in this object's folder
    // whatever directory the caller runs in.
    write_text(script,
               "#!/bin/sh\nline=\"\"\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
               "printf '%s\\n' \"$line\" >> \"$(dirname \"$0\")/opened\"\n");
    // write_text creates a plain file; without the execute bit the PATH lookup would not run it.
    chmod(script.c_str(), 0755);
    old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (folder.path + ":" + old_path).c_str(), 1);
}

// The body runs before the folder member is destroyed, so PATH stops naming the folder before it
// is removed.
FakeOpener::~FakeOpener() { setenv("PATH", old_path.c_str(), 1); }

std::vector<std::string> FakeOpener::runs(size_t count) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    std::vector<std::string> lines;
    // Rereads the whole record each pass. On timeout it returns what is there, possibly fewer than
    // count lines.
    for (int i = 0; i <= 200; i++) {
        lines.clear();
        std::string text = read_text(folder.file("opened"));
        // Takes only lines ended by a newline; a half-written one waits for the next pass.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        if (lines.size() >= count) break;
        nanosleep(&pause, nullptr);
    }
    return lines;
}

// Linux lists one entry per thread here. If the folder can't be opened the count is 0.
static int running_threads() {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        (void)entry;
        count++;
    }
    return count;
}

static std::thread::id reporting_thread;
static int threads_before;

void report_ending_thread() {
    reporting_thread = std::this_thread::get_id();
    threads_before = running_threads();
    // Runs on the thread that calls exit, before handlers registered earlier, so threads which
    // those would stop still count. atexit takes a plain function, hence the file-level variables.
    atexit([] {
        fprintf(stderr, "ended %s the main thread\n", std::this_thread::get_id() == reporting_thread ? "on" : "off");
        // With 1 thread before and 3 now, 2 are reported; threads that ended since the call lower
        // the figure.
        int left = running_threads() - threads_before;
        if (left <= 0)
            fprintf(stderr, "all threads started since were stopped\n");
        else
            fprintf(stderr, "%d threads started since still run\n", left);
    });
}
