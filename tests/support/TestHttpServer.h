// A small HTTP/1.1 server on 127.0.0.1 for the downloader's tests and benchmarks: serves resources from
// memory, honours "Range: bytes=N-" with 206, answers 404, redirects, asks for Basic credentials (401, or
// 407 as a proxy), and can misbehave: omit Content-Length, send less than it, reset, stall, throttle,
// answer a range that was not asked for.
// Every connection is answered once and closed. Requests are recorded for the tests to look at.
#pragma once

#include "tests/support/LoopbackListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestResource {
    std::shared_ptr<const std::string> body;
    int status = 200;              // answer for this path (200 serves the body, ranges give 206)
    bool sendLength = true;        // false: no Content-Length, the end of the body is the close
    size_t shortBy = 0;            // close after Content-Length - shortBy body bytes
    long resetAfter = -1;          // >= 0: reset the connection after this many body bytes
    long stallAfter = -1;          // >= 0: send this many body bytes, then nothing until the server stops
    bool resumeOnRelease = false;  // with stallAfter: send the rest once ReleaseStalls is called
    size_t throttleBytes = 0;      // > 0: send this many bytes per throttleMs
    int throttleMs = 0;
    bool ignoreRange = false;  // answer a range request with the whole body (200)
    long rangeFrom = -1;       // >= 0: answer every request with 206 and the body from this byte on,
                               // whatever range was asked for (Content-Range tells the truth)
    std::string redirectTo;    // not empty: answer 302 with this Location
    std::string basicUser;     // not empty: 401 unless "Authorization: Basic" carries user:password
    std::string basicPassword;
};

struct TestRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
};

class TestHttpServer {
public:
    // Clients of this process (and the programs it starts) reach the server directly: a proxy named in the
    // environment would take every request to 127.0.0.1 elsewhere.
    TestHttpServer() {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            unsetenv(name);
        }
        listen_ = LoopbackListener_open(64, &port_);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    ~TestHttpServer() {
        stopping_ = true;
        shutdown(listen_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : open_) {
                shutdown(fd, SHUT_RDWR);
            }
            stopCondition_.notify_all();
        }
        for (std::thread &connection : connections_) {
            connection.join();
        }
        close(listen_);
    }

    uint16_t Port() const { return port_; }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void Add(const std::string &path, const TestResource &resource) {
        std::lock_guard<std::mutex> lock(mutex_);
        resources_[path] = resource;
    }
    void Add(const std::string &path, const std::string &body) {
        TestResource resource;
        resource.body = std::make_shared<const std::string>(body);
        Add(path, resource);
    }
    // Serves body at path held back after its first heldAfter bytes; the rest goes once ReleaseStalls is called.
    void AddHeld(const std::string &path, const std::string &body, long heldAfter) {
        TestResource resource;
        resource.body = std::make_shared<const std::string>(body);
        resource.stallAfter = heldAfter;
        resource.resumeOnRelease = true;
        Add(path, resource);
    }
    // Acting as a proxy, answer 407 unless "Proxy-Authorization: Basic" carries user:password.
    void RequireProxyCredentials(const std::string &user, const std::string &password) {
        std::lock_guard<std::mutex> lock(mutex_);
        proxyCredentials_ = Base64(user + ":" + password);
    }

    // Stalled answers of resources with resumeOnRelease send the rest of their body now.
    void ReleaseStalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        stopCondition_.notify_all();
    }
    std::vector<TestRequest> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Waits at most bound until the server has been asked for anything; true when it has.
    bool WaitForRequest(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return askedCondition_.wait_for(lock, bound, [this] { return !requests_.empty(); });
    }

    static std::string Base64(const std::string &text) {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        size_t i = 0;
        for (; i + 2 < text.size(); i += 3) {
            const uint32_t v = uint32_t(uint8_t(text[i])) << 16 | uint32_t(uint8_t(text[i + 1])) << 8 |
                               uint8_t(text[i + 2]);
            out += kAlphabet[v >> 18];
            out += kAlphabet[(v >> 12) & 63];
            out += kAlphabet[(v >> 6) & 63];
            out += kAlphabet[v & 63];
        }
        if (i + 1 == text.size()) {
            const uint32_t v = uint32_t(uint8_t(text[i])) << 16;
            out += kAlphabet[v >> 18];
            out += kAlphabet[(v >> 12) & 63];
            out += "==";
        } else if (i + 2 == text.size()) {
            const uint32_t v = uint32_t(uint8_t(text[i])) << 16 | uint32_t(uint8_t(text[i + 1])) << 8;
            out += kAlphabet[v >> 18];
            out += kAlphabet[(v >> 12) & 63];
            out += kAlphabet[(v >> 6) & 63];
            out += '=';
        }
        return out;
    }

private:
    void AcceptLoop() {
        for (;;) {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                if (stopping_) {
                    return;
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                close(fd);
                return;
            }
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    bool SendAll(int fd, const char *data, size_t size) {
        while (size > 0) {
            const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            data += sent;
            size -= size_t(sent);
        }
        return true;
    }

    void Answer(int fd, int status, const std::string &extraHeaders, const std::string &body) {
        const char *reason = status == 404   ? "Not Found"
                             : status == 401 ? "Unauthorized"
                             : status == 302 ? "Found"
                             : status == 407 ? "Proxy Authentication Required"
                                             : "Error";
        const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        SendAll(fd, head.data(), head.size());
        SendAll(fd, body.data(), body.size());
    }

    void Serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                Close(fd, false);
                return;
            }
            request.append(buffer, size_t(got));
        }
        TestRequest parsed = Parse(request);
        TestResource resource;
        bool found = false;
        std::string proxyCredentials;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(parsed);
            askedCondition_.notify_all();
            // A proxy is asked with the absolute address; the path behind the host names the resource.
            std::string path = parsed.target;
            if (path.compare(0, 7, "http://") == 0) {
                const size_t slash = path.find('/', 7);
                path = slash == std::string::npos ? "/" : path.substr(slash);
            }
            auto it = resources_.find(path);
            if (it != resources_.end()) {
                resource = it->second;
                found = true;
            }
            proxyCredentials = proxyCredentials_;
        }
        if (!proxyCredentials.empty() && parsed.headers["proxy-authorization"] != "Basic " + proxyCredentials) {
            Answer(fd, 407, "Proxy-Authenticate: Basic realm=\"proxy\"\r\n", "proxy says no");
            Close(fd, false);
            return;
        }
        if (!found) {
            Answer(fd, 404, "", "not here");
            Close(fd, false);
            return;
        }
        if (!resource.basicUser.empty() &&
            parsed.headers["authorization"] != "Basic " + Base64(resource.basicUser + ":" + resource.basicPassword)) {
            Answer(fd, 401, "WWW-Authenticate: Basic realm=\"files\"\r\n", "who are you");
            Close(fd, false);
            return;
        }
        if (!resource.redirectTo.empty()) {
            Answer(fd, 302, "Location: " + resource.redirectTo + "\r\n", "moved");
            Close(fd, false);
            return;
        }
        if (resource.status != 200) {
            Answer(fd, resource.status, "", "error " + std::to_string(resource.status));
            Close(fd, false);
            return;
        }
        const std::string &body = *resource.body;
        size_t from = 0;
        int status = 200;
        std::string extra;
        const std::string range = parsed.headers["range"];
        if ((range.compare(0, 6, "bytes=") == 0 && !resource.ignoreRange) || resource.rangeFrom >= 0) {
            from = resource.rangeFrom >= 0 ? size_t(resource.rangeFrom) : std::stoul(range.substr(6));
            if (from > body.size()) {
                from = body.size();
            }
            status = 206;
            extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                    std::to_string(body.size()) + "\r\n";
        }
        const size_t length = body.size() - from;
        std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 206 ? " Partial Content" : " OK") +
                           "\r\n" + extra;
        if (resource.sendLength) {
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        if (!SendAll(fd, head.data(), head.size())) {
            Close(fd, false);
            return;
        }
        size_t toSend = length - std::min(length, resource.shortBy);
        bool reset = false;
        bool stall = false;
        if (resource.resetAfter >= 0 && size_t(resource.resetAfter) < toSend) {
            toSend = size_t(resource.resetAfter);
            reset = true;
        }
        if (resource.stallAfter >= 0 && size_t(resource.stallAfter) < toSend) {
            toSend = size_t(resource.stallAfter);
            stall = true;
        }
        const size_t piece = resource.throttleBytes > 0 ? resource.throttleBytes : size_t(1) << 20;
        for (size_t sent = 0; sent < toSend && !stopping_;) {
            const size_t count = std::min(piece, toSend - sent);
            if (!SendAll(fd, body.data() + from + sent, count)) {
                break;
            }
            sent += count;
            if (resource.throttleBytes > 0 && sent < toSend) {
                std::this_thread::sleep_for(std::chrono::milliseconds(resource.throttleMs));
            }
        }
        if (stall) {
            std::unique_lock<std::mutex> lock(mutex_);
            stopCondition_.wait(lock, [&] { return stopping_.load() || (resource.resumeOnRelease && released_); });
        }
        if (stall && !stopping_) {
            SendAll(fd, body.data() + from + toSend, length - std::min(length, resource.shortBy) - toSend);
        }
        Close(fd, reset);
    }

    void Close(int fd, bool reset) {
        if (reset) {
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else {
            // Let the client read everything before the connection goes away.
            shutdown(fd, SHUT_WR);
            char drain[256];
            pollfd waiter{fd, POLLIN, 0};
            while (poll(&waiter, 1, 200) > 0 && recv(fd, drain, sizeof drain, 0) > 0) {
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < open_.size(); ++i) {
            if (open_[i] == fd) {
                open_.erase(open_.begin() + long(i));
                break;
            }
        }
        close(fd);
    }

    static TestRequest Parse(const std::string &text) {
        TestRequest request;
        size_t lineEnd = text.find("\r\n");
        const std::string first = text.substr(0, lineEnd);
        const size_t space1 = first.find(' ');
        const size_t space2 = first.find(' ', space1 + 1);
        request.method = first.substr(0, space1);
        request.target = first.substr(space1 + 1, space2 - space1 - 1);
        size_t start = lineEnd + 2;
        while (start < text.size()) {
            lineEnd = text.find("\r\n", start);
            if (lineEnd == std::string::npos || lineEnd == start) {
                break;
            }
            const std::string line = text.substr(start, lineEnd - start);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char &c : name) {
                    c = char(tolower(static_cast<unsigned char>(c)));
                }
                size_t valueStart = colon + 1;
                while (valueStart < line.size() && line[valueStart] == ' ') {
                    ++valueStart;
                }
                request.headers[name] = line.substr(valueStart);
            }
            start = lineEnd + 2;
        }
        return request;
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable stopCondition_;
    std::condition_variable askedCondition_;  // a request came in
    bool released_ = false;
    std::vector<std::thread> connections_;
    std::vector<int> open_;
    std::map<std::string, TestResource> resources_;
    std::vector<TestRequest> requests_;
    std::string proxyCredentials_;
};
