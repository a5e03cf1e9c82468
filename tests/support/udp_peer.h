/*
 * A loopback UDP socket served by one background thread, which waits for a datagram, records it,
 * asks `reply` for an answer and sends that back to the sender. Construction opens the socket
 * before the thread starts, and destruction stops and joins the thread before closing the socket.
 * The received list is shared with the test's own thread and guarded by `lock`, which messages()
 * takes while it copies the list.
 */
#pragma once
// A scripted UDP peer on 127.0.0.1 for the tests of the pinger and the browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/server_harness.h"

// Records what arrives and answers with what `reply` says
// (after `delay_ms`; an empty reply sends nothing).
struct UdpPeer {
    int fd = -1;
    int port = 0;
    // Runs on the peer's thread and outside `lock`, so it may call messages(), but state it shares
    // with the test needs its own guarding.
    std::function<std::string(const std::string&)> reply;
    int delay_ms = 0;
    std::mutex lock;
    std::vector<std::string> received;
    std::atomic<bool> stopping{false};
    std::thread thread;

    // On a port the system picks, or on `at_port` (fd -1 when that one is taken).
    explicit UdpPeer(std::function<std::string(const std::string&)> answer, int delay = 0, int at_port = 0)
        : reply(std::move(answer)), delay_ms(delay) {
        if (at_port) {
            fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons((uint16_t)at_port);
            if (bind(fd, (sockaddr*)&a, sizeof a) != 0) {
                close(fd);
                fd = -1;
            }
            port = at_port;
        } else {
            fd = harness_bind_loopback(SOCK_DGRAM, &port);
        }
        thread = std::thread([this] {
            if (fd < 0) return;
            char data[600];
            while (!stopping) {
                pollfd p{fd, POLLIN, 0};
                // The 20 ms limit lets the loop notice `stopping` when no datagram comes.
                if (poll(&p, 1, 20) <= 0) continue;
                sockaddr_in from{};
                socklen_t from_size = sizeof from;
                ssize_t n = recvfrom(fd, data, sizeof data, 0, (sockaddr*)&from, &from_size);
                if (n < 0) continue;
                std::string message(data, (size_t)n);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    // Recorded before the answer goes out, so a test that has its answer finds the
                    // request in messages().
                    received.push_back(message);
                }
                std::string answer = reply(message);
                if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                if (!answer.empty()) sendto(fd, answer.data(), answer.size(), 0, (sockaddr*)&from, from_size);
            }
        });
    }
    ~UdpPeer() {
        stopping = true;
        thread.join();
        if (fd >= 0) close(fd);
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
};
