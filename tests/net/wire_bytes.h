#pragma once
// Packet bytes written out by hand in tests. Notation: hex bytes, with spaces and '|' as
// separators for the reader; 'text' is the ASCII of the text; XX*N is the byte XX repeated N
// times.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

inline std::vector<uint8_t> bytes_of(const char* fixture) {
    std::vector<uint8_t> out;
    const char* s = fixture;
    while (*s) {
        if (*s == ' ' || *s == '|' || *s == '\n') {
            s++;
        } else if (*s == '\'') {
            for (s++; *s && *s != '\''; s++) out.push_back((uint8_t)*s);
            if (*s) s++;
        } else {
            unsigned value = 0;
            int used = 0;
            if (std::sscanf(s, "%2x%n", &value, &used) != 1 || used != 2) {
                ADD_FAILURE() << "bad fixture near: " << s;
                return out;
            }
            s += 2;
            int repeat = 1;
            if (*s == '*') {
                s++;
                repeat = 0;
                while (std::isdigit((unsigned char)*s)) repeat = repeat * 10 + (*s++ - '0');
            }
            out.insert(out.end(), (size_t)repeat, (uint8_t)value);
        }
    }
    return out;
}
