#pragma once
// Captures the log records written while it lives (into a temporary file), for tests that check
// what a module logged.
#include <cstdio>
#include <string>

struct LogCapture {
    FILE* file;
    LogCapture();
    ~LogCapture();
    std::string text();
    // How often `what` occurs in the records so far.
    int count(const std::string& what);
};
