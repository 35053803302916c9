#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tandro::test {

// A loopback server that answers every connection with the same raw bytes: `sentAtOnce` as soon
// as the connection is taken, then `trickled` one byte per `interval`. With the head in
// `trickled` a client waits for its status and header lines; with it in `sentAtOnce` for its body.
// Either way bytes keep arriving, so only a deadline of the client's own ends the exchange.
// It reads and drops whatever the client sends.
class TrickleServer {
public:
    TrickleServer(std::string sentAtOnce, std::string trickled,
                  std::chrono::milliseconds interval = std::chrono::seconds(5));
    // Cuts every connection and waits for their threads.
    ~TrickleServer();
    TrickleServer(const TrickleServer&) = delete;
    TrickleServer& operator=(const TrickleServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;

    // Connections taken so far.
    std::size_t connectionCount() const;
    // Waits until at least `count` connections were taken, for at most `limit` stretched by the
    // wait scale; answers whether they were.
    bool waitForConnections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // A complete HTTP/1.1 answer with `status`, a content type and length, and `body`.
    static std::string answer(int status, const std::string& contentType, const std::string& body);

private:
    void acceptLoop();
    void serve(int socket);

    const std::string sentAtOnce_;
    const std::string trickled_;
    const std::chrono::milliseconds interval_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool closing_ = false;
    std::size_t connections_ = 0;
    std::vector<int> sockets_;
    std::vector<std::thread> servers_;
};

}  // namespace tandro::test
