// The server program is the simulation alone: no window, drawing or sound code is linked in.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

bool starts_with_upper_after(const std::string& name, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    return name.compare(0, n, prefix) == 0 && name.size() > n && isupper((unsigned char)name[n]);
}

}  // namespace

TEST(ServerProgram, LinksNoWindowDrawingOrSoundCode) {
    // POSIX format: the symbol's name comes first on each line.
    std::string command = "nm -C --format=posix '" + std::string(HEXCAIRN_RUN_DIR) + "/hexcairn-server' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    int symbols = 0;
    std::string found;
    while (fgets(line, sizeof line, pipe)) {
        symbols++;
        std::string name = line;
        // OpenGL, GLEW, GLFW and OpenAL entry points, and the client's own sound module.
        if (starts_with_upper_after(name, "gl") || name.compare(0, 4, "glfw") == 0 ||
            name.compare(0, 4, "glew") == 0 || starts_with_upper_after(name, "al") ||
            starts_with_upper_after(name, "alc") || name.compare(0, 6, "sound_") == 0)
            found += name;
    }
    pclose(pipe);
    ASSERT_GT(symbols, 100) << "nm read no symbols";
    EXPECT_EQ(found, "");
}
