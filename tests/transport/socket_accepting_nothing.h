// A listener that lets no connection through, as a stopped or hostile process's socket in
// the binder directory would be.
#pragma once

#include <string>
#include <vector>

namespace transport_test {

// A socket at `path`, listening, whose backlog is full: a blocking connect to it would
// wait until someone accepts, and nobody does. Owns the listener, the connections that fill
// its backlog and the file at `path`, removed at destruction. Keep to one thread.
class SocketAcceptingNothing {
public:
    explicit SocketAcceptingNothing(std::string path);
    ~SocketAcceptingNothing();
    SocketAcceptingNothing(const SocketAcceptingNothing&) = delete;
    SocketAcceptingNothing& operator=(const SocketAcceptingNothing&) = delete;

    // Whether the backlog filled up: false when the socket could not be made.
    bool full() const { return full_; }

private:
    const std::string path_;
    int listener_ = -1;
    std::vector<int> clients_;
    bool full_ = false;
};

}  // namespace transport_test
