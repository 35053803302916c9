/*
 * Runs a loopback TCP server that sends the same fixed bytes to each client, some at once and the
 * rest one by one. The constructor opens the listener and starts the accept thread, which hands
 * each connection to a thread of its own running `serve`. `mutex_` guards the closing flag, the
 * counter and the lists of sockets and threads, while `changed_` wakes both the callers waiting
 * for connections and, at shutdown, the sending threads. Teardown depends on its order: flag and
 * shutdown, wake-ups, joins, then closes.
 */
#include "tests/support/trickle_server.h"

#include "tests/support/wait_scale.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tandro::test {

TrickleServer::TrickleServer(std::string sentAtOnce, std::string trickled, std::chrono::milliseconds interval)
    : sentAtOnce_(std::move(sentAtOnce)), trickled_(std::move(trickled)), interval_(interval) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("the trickle server has no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; `getsockname` below reads it back for `url`.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listener_);
        throw std::runtime_error("the trickle server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TrickleServer::~TrickleServer() {
    {
        // Under this lock a connection is either already in `sockets_` and cut here, or taken
        // later and dropped by `acceptLoop` when it sees `closing_`.
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    changed_.notify_all();
    const char stop = 's';
    [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
    // The accept thread is the one that adds to `servers_`, so it must end before that list is
    // walked. Sockets are closed after the joins, or a reused descriptor number could reach a
    // thread still sending.
    acceptor_.join();
    for (auto& server : servers_) server.join();
    for (int socket : sockets_) ::close(socket);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string TrickleServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::size_t TrickleServer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool TrickleServer::waitForConnections(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, scaledWait(limit), [&] { return connections_ >= count; });
}

std::string TrickleServer::answer(int status, const std::string& contentType, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void TrickleServer::acceptLoop() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents != 0) return;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        std::lock_guard lock(mutex_);
        if (closing_) {
            ::close(socket);
            return;
        }
        sockets_.push_back(socket);
        ++connections_;
        servers_.emplace_back([this, socket] { serve(socket); });
        changed_.notify_all();
    }
}

void TrickleServer::serve(int socket) {
    const auto drain = [socket] {
        char buffer[4096];
        while (::recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
        }
    };
    const auto put = [socket](const char* bytes, std::size_t size) {
        // A partial send counts as failure, and MSG_NOSIGNAL turns a departed client into an error
        // instead of a SIGPIPE.
        return ::send(socket, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    };
    drain();
    if (!sentAtOnce_.empty() && !put(sentAtOnce_.data(), sentAtOnce_.size())) return;
    for (char byte : trickled_) {
        {
            std::unique_lock lock(mutex_);
            // The pause comes before each byte: at 5 s, three trickled bytes leave after about 5,
            // 10 and 15 s. Closing ends it early.
            if (changed_.wait_for(lock, interval_, [this] { return closing_; })) return;
        }
        drain();
        if (!put(&byte, 1)) return;
    }
}

}  // namespace tandro::test
