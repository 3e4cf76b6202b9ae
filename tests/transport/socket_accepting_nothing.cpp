/*
 * Fills a Unix listener's queue with connections of its own until the kernel turns one away, and
 * keeps them open so that the queue stays full.
 */
#include "socket_accepting_nothing.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace transport_test {

SocketAcceptingNothing::SocketAcceptingNothing(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0) {
        return;
    }
    // On Linux even a backlog of 0 queues a connection, so the loop connects until one is refused.
    while (true) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        clients_.push_back(client);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // A non-blocking Unix connect reports a full queue as EAGAIN; another error leaves
            // full_ false.
            full_ = errno == EAGAIN;
            return;
        }
        // Ends the loop after 65 connections, with full_ still false.
        if (clients_.size() > 64) return;
    }
}

SocketAcceptingNothing::~SocketAcceptingNothing() {
    for (int client : clients_) ::close(client);
    ::close(listener_);
    ::unlink(path_.c_str());
}

}  // namespace transport_test
