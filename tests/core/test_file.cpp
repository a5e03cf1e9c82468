/*
 * Checks the file helpers against real files in temporary folders: loading, size and existence
 * queries, formatted writing, little-endian reads from a byte buffer, and the opening of web
 * addresses. The address tests replace the system opener with a fake that records each run, so no
 * browser starts and the exact argument can be compared.
 */
#include "core/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/core_fixtures.h"

namespace {

// The reported size leaves out the added zero, and a zero inside the content does not end it. The
// caller owns the buffer and releases it with free().
TEST(File, LoadGivesContentPlusTerminatingZero) {
    TempFolder folder;
    write_text(folder.file("empty"), "");
    write_text(folder.file("text"), std::string("ab\0c", 4));
    int size = -1;
    unsigned char* data = file_load(folder.file("empty").c_str(), &size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data[0], 0);
    free(data);
    data = file_load(folder.file("text").c_str(), &size);
    ASSERT_EQ(size, 4);
    // Five bytes are compared for a size of four, to include the terminating zero.
    EXPECT_EQ(std::string((char*)data, 5), std::string("ab\0c\0", 5));
    free(data);
}

TEST(FileDeathTest, LoadOfMissingFileIsFatal) {
    EXPECT_EXIT(file_load("no/such/file.vxl"), testing::ExitedWithCode(1),
                "FATAL src/file:[0-9]+: ERROR: failed to open 'no/such/file.vxl', exiting");
}

TEST(File, ExistenceSizeAndFolders) {
    TempFolder folder;
    write_text(folder.file("five"), "12345");
    EXPECT_TRUE(file_exists(folder.file("five").c_str()));
    EXPECT_FALSE(file_exists(folder.file("none").c_str()));
    EXPECT_EQ(file_size(folder.file("five").c_str()), 5);
    // A missing file reports size 0, the same as an empty one, so only file_exists() tells them
    // apart.
    EXPECT_EQ(file_size(folder.file("none").c_str()), 0);
    EXPECT_FALSE(file_dir_exists(folder.file("five").c_str()));
    EXPECT_FALSE(file_dir_exists(folder.file("logs").c_str()));
    EXPECT_EQ(file_dir_create(folder.file("logs").c_str()), 1);
    EXPECT_TRUE(file_dir_exists(folder.file("logs").c_str()));
    EXPECT_EQ(file_dir_create(folder.file("logs").c_str()), 1);  // an existing folder is no error
}

TEST(File, WrappersWriteFormattedText) {
    TempFolder folder;
    FILE* f = file_open(folder.file("out").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    file_printf(f, "%s=%i\r\n", "vol", 7);
    file_close(f);
    EXPECT_EQ(read_text(folder.file("out")), "vol=7\r\n");
    EXPECT_EQ(file_open(folder.file("no/dir/out").c_str(), "wb"), nullptr);
}

// The offsets are odd on purpose in places, since the readers must work unaligned. At offset 1 the
// bytes 34 12 give 0x1234, and at offset 5 the bytes 00 00 80 3F give 0x3F800000, which is 1.0.
TEST(File, BufferReadersAreLittleEndian) {
    const unsigned char bytes[] = {0xFF, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC1};
    EXPECT_EQ(buffer_read8(bytes, 0), 0xFF);
    EXPECT_EQ(buffer_read16(bytes, 1), 0x1234);
    EXPECT_EQ(buffer_read32(bytes, 1), 0x56781234u);
    EXPECT_EQ(buffer_readf(bytes, 5), 1.0f);
    EXPECT_EQ(buffer_readf(bytes, 9), -10.0f);
}

struct UrlOpen : ::testing::Test {
    FakeOpener opener;
};

TEST_F(UrlOpen, WebAddressGoesToTheOpenerAsOneArgument) {
    // A shell would run the command inside; the opener must receive the text as it stands.
    std::string url = "https://example.org/news?a=1&b=$(touch " + opener.folder.file("x") + ");echo 'hi'";
    EXPECT_EQ(file_url_open(url.c_str()), 1);
    EXPECT_EQ(opener.runs(), std::vector<std::string>{"[" + url + "]"});
    EXPECT_FALSE(file_exists(opener.folder.file("x").c_str()));
}

TEST_F(UrlOpen, OtherSchemesAreNotOpened) {
    const char* refused[] = {"file:///etc/passwd", "javascript:alert(1)", "-https://x", "", "HTTP//x"};
    for (const char* url : refused) EXPECT_EQ(file_url_open(url), 0) << url;
    EXPECT_EQ(file_url_open(nullptr), 0);
    EXPECT_EQ(file_url_open("http://last.example"), 1);
    EXPECT_EQ(opener.runs(), std::vector<std::string>{"[http://last.example]"}) << "only the last one ran";
}

}  // namespace
