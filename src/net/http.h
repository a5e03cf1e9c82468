#pragma once
// Fetches one document over HTTP or HTTPS without ever blocking the frame: a request is started,
// polled once per frame until it completes or fails, then freed. Redirects are followed; a body
// has a size cap; a server that is silent or too slow ends the request in a time-out.
// Main thread only.
#include <cstddef>

struct HttpRequest;

enum HttpStatus { HTTP_PENDING = 0, HTTP_COMPLETED = 1, HTTP_FAILED = 2 };

// Limits of every request started afterwards: the whole transfer, the connection, the time a
// transfer may stall below one byte a second, and the body size.
struct HttpLimits {
    long timeout_ms;
    long connect_timeout_ms;
    long stall_seconds;
    size_t body_limit;
};
extern HttpLimits http_limits;

// Starts a GET of an "http://" or "https://" address; null when it was not started (another
// scheme, an empty address, the library refusing it).
HttpRequest* http_request_get(const char* address);
// Does the next step without waiting: HTTP_PENDING, HTTP_COMPLETED or HTTP_FAILED.
int http_request_poll(HttpRequest* request);
void http_request_free(HttpRequest* request);

// Once completed: the status code of the last response, its reason phrase and content type
// (empty when absent), and the body (zero-terminated; body_size bytes before the terminator).
int http_status_code(const HttpRequest* request);
const char* http_reason(const HttpRequest* request);
const char* http_content_type(const HttpRequest* request);
const char* http_body(const HttpRequest* request);
size_t http_body_size(const HttpRequest* request);
// Why a failed request failed (empty while pending or after success).
const char* http_error(const HttpRequest* request);
