/*
 * Checks the HTTP client through its polled interface, mostly against a server that the fixture
 * starts for each test. A request is started from an address, polled by run until it is no longer
 * pending, read through its accessors and then freed, since the body and reason are read from the
 * request itself. The limits are global to the program, so a test that tightens them relies on the
 * fixture to put them back.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/http_server.h"
#include "support/server_harness.h"

namespace {

// Polls as the frame does, every millisecond, until the request ends or 10 s have passed.
int run(HttpRequest* request, double* seconds = nullptr) {
    // A steady clock keeps the cap right if the system time is changed. A request still pending at
    // the cap returns HTTP_PENDING, which matches no status expected here, so a hang fails the
    // test instead of blocking it.
    auto start = std::chrono::steady_clock::now();
    int status = HTTP_PENDING;
    while (status == HTTP_PENDING && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        status = http_request_poll(request);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
}

struct Http : ::testing::Test {
    HttpTestServer server;
    HttpLimits saved = http_limits;
    void TearDown() override { http_limits = saved; }
};

TEST_F(Http, DocumentsArriveWholeOrFailWithTheirReason) {
    std::string large(700 * 1024, 'x');
    // Marks every 997th byte with a changing letter (offset 0 gets 'a', 997 gets 'j' as 997 % 26
    // is 9), so that misplaced pieces show up, not just a wrong length.
    for (size_t i = 0; i < large.size(); i += 997) large[i] = (char)('a' + i % 26);
    server.route("/list", {200, "OK", {"Content-Type: application/json"}, "[1,2]"});
    server.route("/empty", {200, "OK", {}, ""});
    server.route("/large", {200, "OK", {}, large});
    server.route("/moved", {302, "Found", {"Location: /list"}, ""});
    server.route("/broken", {500, "Internal Server Error", {}, "oops"});
    struct {
        const char* path;
        int status, code;
        std::string body;
        const char* reason;
    } cases[] = {
        {"/list", HTTP_COMPLETED, 200, "[1,2]", "OK"},
        {"/empty", HTTP_COMPLETED, 200, "", "OK"},
        {"/large", HTTP_COMPLETED, 200, large, "OK"},
        {"/moved", HTTP_COMPLETED, 200, "[1,2]", "OK"},  // the redirect is followed
        {"/missing", HTTP_FAILED, 404, "", "Not Found"},
        {"/broken", HTTP_FAILED, 500, "", "Internal Server Error"},
    };
    for (const auto& c : cases) {
        HttpRequest* r = http_request_get(server.url(c.path).c_str());
        ASSERT_NE(r, nullptr) << c.path;
        EXPECT_EQ(run(r), c.status) << c.path;
        EXPECT_EQ(http_status_code(r), c.code) << c.path;
        EXPECT_STREQ(http_reason(r), c.reason) << c.path;
        EXPECT_EQ(http_body_size(r), c.body.size()) << c.path;
        // EXPECT_TRUE keeps a 700 KB body out of the failure message.
        EXPECT_TRUE(std::string(http_body(r)) == c.body) << c.path;
        // The byte after the body is zero even on failure, where the size is 0.
        EXPECT_EQ(http_body(r)[http_body_size(r)], 0) << c.path;
        if (c.status == HTTP_FAILED) {
            EXPECT_STRNE(http_error(r), "") << c.path;
        }
        http_request_free(r);
    }
    HttpRequest* typed = http_request_get(server.url("/list").c_str());
    run(typed);
    EXPECT_STREQ(http_content_type(typed), "application/json");
    http_request_free(typed);
}

TEST_F(Http, OnlyWebAddressesStart) {
    for (const char* address : {"", "ftp://127.0.0.1/x", "HTTP://127.0.0.1/", "file:///etc/passwd", "127.0.0.1/x"})
        EXPECT_EQ(http_request_get(address), nullptr) << address;
    EXPECT_EQ(http_request_get(nullptr), nullptr);
}

TEST_F(Http, ACutBodyAnOversizedBodyAndASilentServerAllFail) {
    HttpRoute cut{200, "OK", {}, std::string(1000, 'c')};
    cut.cut_after = 100;
    server.route("/cut", cut);
    server.route("/huge", {200, "OK", {}, std::string(5000, 'h')});
    HttpRoute slow{200, "OK", {}, "slow body"};
    slow.trickle_ms = 1500;
    server.route("/slow", slow);
    // The 5000 byte body exceeds this limit; the 1000 byte one fits, so it must fail for being
    // cut.
    http_limits.body_limit = 4096;
    http_limits.stall_seconds = 1;
    for (const char* path : {"/cut", "/huge"}) {
        HttpRequest* r = http_request_get(server.url(path).c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(run(r), HTTP_FAILED) << path;
        EXPECT_EQ(http_body_size(r), 0u) << path;
        http_request_free(r);
    }
    http_limits.timeout_ms = 2000;
    HttpRequest* r = http_request_get(server.url("/slow").c_str());
    double seconds = 0;
    EXPECT_EQ(run(r, &seconds), HTTP_FAILED);
    EXPECT_LT(seconds, 4.0) << "ends in the time-out";
    http_request_free(r);
}

TEST_F(Http, ARefusedConnectionFails) {
    std::string address = "http://127.0.0.1:" + std::to_string(harness_free_port()) + "/x";
    HttpRequest* r = http_request_get(address.c_str());
    // Starting succeeds with nobody listening; the refusal only appears through polling.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(run(r), HTTP_FAILED);
    http_request_free(r);
}

}  // namespace
