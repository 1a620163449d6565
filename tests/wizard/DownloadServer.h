#pragma once
// A download server on 127.0.0.1 for the wizard's tests: it serves files by path, one
// connection at a time, on a thread of its own. A body may be sent in pieces: the first goes
// out with the header, each further piece only once the test has seen a chunk arrive
// (Release), so the chunks the client receives are known.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/net/LoopbackServer.h"

struct TServedFile {
    std::string Status = "200 OK";
    bool ContentLength = true;
    std::vector<std::string> Pieces;
    // A Content-Length other than the pieces' total (a transfer cut short), when not negative.
    int64_t DeclaredLength = -1;
    // Takes the request and never answers.
    bool Silent = false;

    static TServedFile Whole(std::string body) { return {"200 OK", true, {std::move(body)}}; }
    static TServedFile Status404() {
        return {"404 Not Found", true, {"<html><body><h1>Not Found</h1></body></html>"}};
    }
};

class TDownloadServer : public TLoopbackServer {
public:
    TDownloadServer() {
        Start([this] { Run(); });
    }
    ~TDownloadServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        Stop();
    }

    // "host:port" as the settings file names the server.
    std::string Server() const { return "127.0.0.1:" + std::to_string(Port()); }

    void Serve(const std::string& path, TServedFile file) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(file);
    }

    // Lets the next piece of the body under way go out.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            ++releases_;
        }
        released_.notify_all();
    }

    std::vector<std::string> RequestedPaths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    // The path of a "GET /path HTTP/1.0" request, once its header has arrived.
    std::string ReadRequestPath(int fd) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        const size_t start = request.find(' ');
        const size_t end = request.find(' ', start + 1);
        return start == std::string::npos || end == std::string::npos
                   ? std::string()
                   : request.substr(start + 1, end - start - 1);
    }

    void Run() {
        while (WaitForConnection()) {
            const int fd = Accept();
            if (fd < 0) continue;
            // Room for a whole piece, so that it goes out, and arrives, as one chunk.
            const int room = 1 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
            Answer(fd);
            ::close(fd);
        }
    }

    void Answer(int fd) {
        const std::string path = ReadRequestPath(fd);
        TServedFile file = TServedFile::Status404();
        {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
            releases_ = 0;
            if (const auto it = files_.find(path); it != files_.end()) file = it->second;
        }
        if (file.Silent) {
            // Held until the client gives up and closes, or the server stops.
            char b;
            while (WaitReadable(fd) && ::recv(fd, &b, 1, 0) > 0) {
            }
            return;
        }
        int64_t length = 0;
        for (const std::string& piece : file.Pieces)
            length += static_cast<int64_t>(piece.size());
        if (file.DeclaredLength >= 0) length = file.DeclaredLength;
        std::string head = "HTTP/1.0 " + file.Status + "\r\nServer: test\r\n";
        if (file.ContentLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += "\r\n";
        for (size_t i = 0; i < file.Pieces.size(); ++i) {
            if (i > 0) {
                std::unique_lock lock(mutex_);
                released_.wait(lock, [this] { return releases_ > 0 || stopping_; });
                if (stopping_) return;
                --releases_;
            }
            if (!SendAll(fd, i == 0 ? head + file.Pieces[0] : file.Pieces[i])) return;
        }
        if (file.Pieces.empty()) SendAll(fd, head);
    }

    std::mutex mutex_;
    std::condition_variable released_;
    int releases_ = 0;
    bool stopping_ = false;
    std::map<std::string, TServedFile> files_;
    std::vector<std::string> paths_;
};
