#include "LiveCalls.h"

#include <algorithm>
#include <utility>

namespace orvek::nfcctl {

using nlohmann::json;

void LiveCalls::add(trace::Event event, Clock::time_point now) {
    const bool isSend = event.name == "send";
    if (!isSend && event.name != "recv") return;
    const std::string* id = event.field("call");
    int64_t peer = 0;
    // The other side's line cannot come: no id to pair by, or its process is not watched.
    if (id == nullptr || *id == "-" || !event.number("peer", &peer) ||
        !watched_(static_cast<int32_t>(peer))) {
        make(isSend ? &event : nullptr, isSend ? nullptr : &event);
        return;
    }
    std::map<std::string, Waiting>& others = isSend ? recvs_ : sends_;
    const auto other = others.find(*id);
    if (other != others.end()) {
        const Waiting found = std::move(other->second);
        others.erase(other);
        make(isSend ? &event : &found.event, isSend ? &found.event : &event);
        return;
    }
    std::map<std::string, Waiting>& mine = isSend ? sends_ : recvs_;
    const std::string key = *id;
    const auto it = mine.find(key);
    if (it == mine.end()) {
        mine.emplace(key, Waiting{std::move(event), now});
    } else {
        // The same id twice on one side (a process reused its numbers): the older alone.
        Waiting older = std::move(it->second);
        it->second = Waiting{std::move(event), now};
        make(isSend ? &older.event : nullptr, isSend ? nullptr : &older.event);
        return;
    }
    while (sends_.size() > kMaxWaiting || recvs_.size() > kMaxWaiting) expireOldest();
}

void LiveCalls::expire(Clock::time_point now, bool all) {
    for (auto* waiting : {&sends_, &recvs_}) {
        const bool isSend = waiting == &sends_;
        for (auto it = waiting->begin(); it != waiting->end();) {
            if (!all && now - it->second.at < kPairWait) {
                ++it;
                continue;
            }
            const Waiting alone = std::move(it->second);
            it = waiting->erase(it);
            make(isSend ? &alone.event : nullptr, isSend ? nullptr : &alone.event);
        }
    }
}

LiveCalls::Clock::time_point LiveCalls::nextExpiry() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto* waiting : {&sends_, &recvs_}) {
        for (const auto& [id, line] : *waiting) next = std::min(next, line.at + kPairWait);
    }
    return next;
}

void LiveCalls::expireOldest() {
    std::map<std::string, Waiting>* from = nullptr;
    std::map<std::string, Waiting>::iterator oldest;
    for (auto* waiting : {&sends_, &recvs_}) {
        for (auto it = waiting->begin(); it != waiting->end(); ++it) {
            if (from == nullptr || it->second.at < oldest->second.at) {
                from = waiting;
                oldest = it;
            }
        }
    }
    if (from == nullptr) return;
    const bool isSend = from == &sends_;
    const Waiting alone = std::move(oldest->second);
    from->erase(oldest);
    make(isSend ? &alone.event : nullptr, isSend ? nullptr : &alone.event);
}

void LiveCalls::make(const trace::Event* send, const trace::Event* recv) {
    json call = pairing_.call(send, recv);
    int depth = 0;
    if (call["parent"].is_string()) {
        const auto parent = depths_.find(call["parent"].get<std::string>());
        depth = parent != depths_.end() ? parent->second + 1 : 1;
    }
    call["depth"] = depth;
    if (call["call"].is_string()) {
        if (depths_.emplace(call["call"].get<std::string>(), depth).second) {
            depthOrder_.push_back(call["call"].get<std::string>());
        }
        if (depthOrder_.size() > kRememberedDepths) {
            depths_.erase(depthOrder_.front());
            depthOrder_.pop_front();
        }
    }
    emit_(call);
}

}  // namespace orvek::nfcctl
