/*
 * Answers HTTP requests over loopback: a listening thread polls for connections and gives each its
 * own thread, which reads one request, looks up its path and sends the scripted response. Routes
 * and request counts are shared with the test's thread under one lock, while an atomic flag ends
 * the accept loop and trickled bodies. Destruction joins the listening thread first, so the list
 * of connection threads no longer grows while it is walked.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/server_harness.h"

namespace {

// With MSG_NOSIGNAL a client that hung up shows as an error from send, not as a SIGPIPE that would
// end the test program.
void send_all(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += (size_t)n;
    }
}

void serve(HttpTestServer* server, int fd) {
    std::string request;
    char buffer[2048];
    // Stops at the blank line after the headers, at 64 KiB or after two silent seconds; whatever
    // arrived is still answered.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, (size_t)n);
    }
    size_t start = request.find(' ');
    size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    // "GET /a HTTP/1.0" has its spaces at 3 and 6, which gives "/a"; without two spaces the path
    // is empty.
    std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    HttpRoute route;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->counts[path]++;
        auto it = server->routes.find(path);
        if (it != server->routes.end()) {
            // Copied, so that a slow body is sent without holding the lock.
            route = it->second;
            found = true;
        }
    }
    if (!found) {
        route.status = 404;
        route.reason = "Not Found";
        route.body = "no such document";
    }
    std::string head = "HTTP/1.0 " + std::to_string(route.status) + " " + route.reason + "\r\n";
    for (const std::string& h : route.headers) head += h + "\r\n";
    head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n\r\n";
    send_all(fd, head);
    size_t length = route.cut_after < route.body.size() ? route.cut_after : route.body.size();
    if (route.trickle_ms > 0) {
        for (size_t i = 0; i < length && !server->stopping; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(route.trickle_ms));
            send_all(fd, route.body.substr(i, 1));
        }
    } else {
        send_all(fd, route.body.substr(0, length));
    }
    close(fd);
}

}  // namespace

HttpTestServer::HttpTestServer() {
    listener = harness_bind_loopback(SOCK_STREAM, &port);
    listen(listener, 64);
    thread = std::thread([this] {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            // The short timeout lets the loop notice the stop flag when no client comes.
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> guard(lock);
            connections.emplace_back(serve, this, fd);
        }
    });
}

HttpTestServer::~HttpTestServer() {
    stopping = true;
    thread.join();
    for (std::thread& t : connections) t.join();
    close(listener);
}

void HttpTestServer::route(const std::string& path, const HttpRoute& response) {
    std::lock_guard<std::mutex> guard(lock);
    routes[path] = response;
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

int HttpTestServer::requests(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    return counts[path];
}
