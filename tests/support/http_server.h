#pragma once
// A small HTTP/1.0 server on 127.0.0.1 for the tests: each path answers with a scripted
// response; it can cut its body short or trickle it slowly. Runs on its own thread until the
// object ends.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpRoute {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::string> headers;  // extra "Name: value" lines
    std::string body;
    size_t cut_after = std::string::npos;  // close after this many body bytes (Content-Length stays whole)
    int trickle_ms = 0;                     // pause before each byte of the body
};

struct HttpTestServer {
    int port = 0;
    HttpTestServer();
    ~HttpTestServer();
    void route(const std::string& path, const HttpRoute& response);
    std::string url(const std::string& path) const;
    int requests(const std::string& path);  // how many requests asked for the path

    int listener = -1;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::map<std::string, HttpRoute> routes;
    std::map<std::string, int> counts;
    std::thread thread;
    std::vector<std::thread> connections;
};
