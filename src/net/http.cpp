/*
 * Runs GET transfers side by side on one shared libcurl multi handle. A request is set up and
 * added to that handle, then moves forward only inside http_request_poll, where libcurl calls
 * on_header and on_body to fill it. Polling one pending request drives the others too, and finish
 * settles those that have ended. The accessors then read the request's own strings until
 * http_request_free deletes it.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/window.h"

// 30 s for the whole transfer, 10 s to connect, 10 s of stalling, and 16 x 1048576 = 16777216
// bytes of body.
HttpLimits http_limits = {30000, 10000, 10, 16u << 20};

// libcurl keeps pointers to the request and its error buffer, so it must stay at one address until
// its easy handle is cleaned up.
struct HttpRequest {
    CURL* easy = nullptr;
    int status = HTTP_PENDING;
    int status_code = 0;
    std::string address;
    std::string reason;
    std::string content_type;
    std::string body;
    size_t body_limit = 0;
    bool too_large = false;
    char error[CURL_ERROR_SIZE] = {};
    std::string failure;
};

// For the whole run: one multi handle drives every request, polled from the frame.
static struct {
    bool ready = false;
    CURLM* multi = nullptr;
} http;

static bool http_setup() {
    // `ready` records the attempt, not its success: after a failed start, later calls return false
    // without trying again.
    if (http.ready) return http.multi != nullptr;
    http.ready = true;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        log_error("Could not start the HTTP library");
        return false;
    }
    http.multi = curl_multi_init();
    if (!http.multi) log_error("Could not start the HTTP library");
    return http.multi != nullptr;
}

static size_t on_body(char* data, size_t size, size_t count, void* user) {
    HttpRequest* r = (HttpRequest*)user;
    size_t length = size * count;
    // Counts what really arrives, for a body whose length was not announced. With 16777000 bytes
    // held and a limit of 16777216, a piece of 300 is refused whole.
    if (r->body.size() + length > r->body_limit) {
        r->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    r->body.append(data, length);
    return length;
}

// The status line of every response (a redirect brings several): its reason phrase.
static size_t on_header(char* data, size_t size, size_t count, void* user) {
    HttpRequest* r = (HttpRequest*)user;
    size_t length = size * count;
    if (length > 5 && memcmp(data, "HTTP/", 5) == 0) {
        std::string line(data, length);
        // "HTTP/1.1 404 Not Found" has its spaces at 8 and 12 and its line end at 22, so the 22 -
        // 12 - 1 = 9 characters from 13 on are the reason. Without a second space it stays empty.
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        r->reason.clear();
        if (second != std::string::npos) {
            size_t end = line.find_first_of("\r\n", second + 1);
            r->reason = line.substr(second + 1, end == std::string::npos ? end : end - second - 1);
            if (r->reason.size() > 1023) r->reason.resize(1023);
        }
    }
    return length;
}

HttpRequest* http_request_get(const char* address) {
    if (!address || (strncmp(address, "http://", 7) != 0 && strncmp(address, "https://", 8) != 0)) return nullptr;
    if (!http_setup()) return nullptr;
    HttpRequest* r = new HttpRequest;
    r->address = address;
    r->body_limit = http_limits.body_limit;
    r->easy = curl_easy_init();
    if (!r->easy) {
        delete r;
        return nullptr;
    }
    CURL* e = r->easy;
    curl_easy_setopt(e, CURLOPT_URL, address);
    curl_easy_setopt(e, CURLOPT_PRIVATE, r);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, http_limits.timeout_ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, http_limits.connect_timeout_ms);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, http_limits.stall_seconds);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)http_limits.body_limit);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Hexcairn/" WINDOW_VERSION);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->error);
    if (curl_multi_add_handle(http.multi, e) != CURLM_OK) {
        curl_easy_cleanup(e);
        delete r;
        return nullptr;
    }
    return r;
}

static void finish(HttpRequest* r, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
    r->status_code = (int)status;
    const char* type = nullptr;
    if (curl_easy_getinfo(r->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        r->content_type = type;
        if (r->content_type.size() > 255) r->content_type.resize(255);
    }
    // Redirects were already followed, so a 3xx left here, such as 304, is a failure, as is a
    // transfer without a response code.
    if (code == CURLE_OK && status > 0 && status < 300) {
        r->status = HTTP_COMPLETED;
        return;
    }
    r->status = HTTP_FAILED;
    char text[256];
    // Asked first: a stop by on_body arrives as a plain write error, whose text would hide the
    // cause.
    if (r->too_large || code == CURLE_FILESIZE_EXCEEDED)
        snprintf(text, sizeof text, "body larger than %zu bytes", r->body_limit);
    else if (code != CURLE_OK)
        snprintf(text, sizeof text, "%s", r->error[0] ? r->error : curl_easy_strerror(code));
    else
        snprintf(text, sizeof text, "status %ld %s", status, r->reason.c_str());
    r->failure = text;
    // A partial body or an error page is not handed out; status code, reason and content type stay
    // readable.
    r->body.clear();
    log_warn("HTTP request for %s failed: %s", r->address.c_str(), text);
}

int http_request_poll(HttpRequest* r) {
    if (!r) return HTTP_FAILED;
    if (r->status != HTTP_PENDING) return r->status;
    int running = 0;
    curl_multi_perform(http.multi, &running);
    int left = 0;
    // A message is handed out once and may belong to another request, so it is settled now;
    // otherwise that request would stay pending.
    while (CURLMsg* message = curl_multi_info_read(http.multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        HttpRequest* done = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, (char**)&done);
        if (done && done->status == HTTP_PENDING) finish(done, message->data.result);
    }
    return r->status;
}

void http_request_free(HttpRequest* r) {
    if (!r) return;
    if (r->easy) {
        // The easy handle must leave the multi handle before its cleanup, and the request goes
        // last because the handle points into it.
        curl_multi_remove_handle(http.multi, r->easy);
        curl_easy_cleanup(r->easy);
    }
    delete r;
}

int http_status_code(const HttpRequest* r) { return r ? r->status_code : 0; }
const char* http_reason(const HttpRequest* r) { return r ? r->reason.c_str() : ""; }
const char* http_content_type(const HttpRequest* r) { return r ? r->content_type.c_str() : ""; }
const char* http_body(const HttpRequest* r) { return r ? r->body.c_str() : ""; }
size_t http_body_size(const HttpRequest* r) { return r ? r->body.size() : 0; }
const char* http_error(const HttpRequest* r) { return r ? r->failure.c_str() : ""; }
