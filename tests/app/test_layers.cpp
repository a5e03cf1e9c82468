// The direction of the dependencies: every source file of the client includes only headers of
// its own folder or of the folders below it, read from the source tree as it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The client's folders from the bottom up (the README's layer line). A folder may include its
// own headers and those of the folders before it.
const char* const layer_order[] = {"core", "world", "render", "audio", "game", "net", "ui", "app"};

// Programs beside the client, with the folders they may include: the server links only the
// simulation library, the tools only the few modules they are built from.
const struct {
    const char* folder;
    std::vector<std::string> may_include;
} programs[] = {
    {"server", {"core", "world", "game", "net"}},
    {"tools", {"core", "world", "render", "audio", "game"}},
};

int rank_of(const std::string& folder) {
    for (int i = 0; i < (int)std::size(layer_order); i++)
        if (folder == layer_order[i]) return i;
    return -1;
}

bool is_source(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".cpp" || extension == ".h";
}

// Calls found(line number, included folder, the include as written) for every quoted include
// that names a folder.
template <typename Found>
void each_include(const fs::path& file, Found found) {
    static const std::regex include(R"re(^\s*#\s*include\s*"(([a-z_]+)/[^"]+)")re");
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        std::smatch match;
        if (std::regex_search(line, match, include)) found(number, match[2].str(), match[1].str());
    }
}

TEST(Layers, NoFolderIncludesAFolderAboveIt) {
    const fs::path root = HEXCAIRN_SOURCE_DIR;
    ASSERT_TRUE(fs::exists(root / "src/app/main.cpp")) << "the source tree is not at " << root;
    std::vector<std::string> upward;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / "src")) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        const fs::path relative = fs::relative(entry.path(), root / "src");
        // Files directly in src/ are the program's entry: they sit above every folder.
        if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end()) continue;
        const std::string folder = relative.begin()->string();
        const int own = rank_of(folder);
        if (own < 0) {
            upward.push_back("src/" + relative.string() + ": folder \"" + folder + "\" has no place in the layer order");
            continue;
        }
        each_include(entry.path(), [&](int line, const std::string& to, const std::string& written) {
            const int target = rank_of(to);
            if (target > own)
                upward.push_back("src/" + relative.string() + ":" + std::to_string(line) + ": #include \"" + written +
                                 "\" (" + folder + " is below " + to + ")");
        });
    }
    for (const auto& program : programs) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / program.folder)) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            const std::string path = fs::relative(entry.path(), root).string();
                each_include(entry.path(), [&](int line, const std::string& to, const std::string& written) {
                const auto& allowed = program.may_include;
                if (rank_of(to) >= 0 && std::find(allowed.begin(), allowed.end(), to) == allowed.end())
                    upward.push_back(path + ":" + std::to_string(line) + ": #include \"" + written + "\" (" +
                                     program.folder + " may not include " + to + ")");
            });
        }
    }
    std::string report;
    for (const std::string& u : upward) report += "\n  " + u;
    EXPECT_TRUE(upward.empty()) << "includes against the layer order (" << upward.size() << "):" << report;
}

// GL sits at one edge: only render/ (and the widget toolkit's GL back end) includes a GL header;
// everything else draws through render/. GLFW's header pulls in GL's unless told not to, so a
// file elsewhere that includes it defines GLFW_INCLUDE_NONE first.
TEST(Layers, GlHeadersAreIncludedOnlyInRender) {
    const fs::path root = HEXCAIRN_SOURCE_DIR;
    ASSERT_TRUE(fs::exists(root / "src/render/gfx.cpp")) << "the source tree is not at " << root;
    static const char* const glue[] = {"src/ui/imui_gl.cpp"};
    static const std::regex gl_header(
        R"re(^\s*#\s*include\s*[<"]((GL|GLES[0-9]*|glad|epoxy|KHR)/[^>"]+)[>"])re");
    static const std::regex glfw_header(R"re(^\s*#\s*include\s*[<"]GLFW/[^>"]+[>"])re");
    static const std::regex no_gl(R"re(^\s*#\s*define\s+GLFW_INCLUDE_NONE\b)re");
    std::vector<std::string> found;
    for (const char* folder : {"src", "tools", "server"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            const std::string path = fs::relative(entry.path(), root).string();
            if (path.rfind("src/render/", 0) == 0 || std::find(std::begin(glue), std::end(glue), path) != std::end(glue))
                continue;
            std::ifstream in(entry.path());
            std::string line;
            bool glfw_told = false;
            for (int number = 1; std::getline(in, line); number++) {
                std::smatch match;
                if (std::regex_search(line, no_gl)) glfw_told = true;
                if (std::regex_search(line, match, gl_header))
                    found.push_back(path + ":" + std::to_string(number) + ": #include " + match[1].str());
                else if (std::regex_search(line, glfw_header) && !glfw_told)
                    found.push_back(path + ":" + std::to_string(number) +
                                    ": GLFW's header without GLFW_INCLUDE_NONE (it includes GL's)");
            }
        }
    }
    std::string report;
    for (const std::string& f : found) report += "\n  " + f;
    EXPECT_TRUE(found.empty()) << "GL outside render/ (" << found.size() << "):" << report;
}

}  // namespace
