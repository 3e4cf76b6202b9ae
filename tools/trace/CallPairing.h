// Calls out of trace events: each send paired with its recv by call id (across the files of
// the processes that wrote them), nested by parent, named and decoded by the interfaces'
// description. A call is a JSON object of this shape (one per call):
//   {"call":"123-7", "parent":"456-2"|null, "depth":0,
//    "client":{"pid":123,"tid":124}|null, "server":{"pid":456,"tid":459}|null,
//    "interface":"vendor.orvek.hardware.nfc.IOvNfc"|null, "method":"getVendorProp"|null,
//    "code":5, "oneway":false,
//    "arguments":{"key":"..."}|null, "result":<decoded>|null,
//    "status":0, "exception":null|{"code":-8,"name":"EX_SERVICE_SPECIFIC",
//                                  "service_specific":1,"message":"..."},
//    "outcome":"ok"|"exception"|"transport error"|"one-way",
//    "start_us":N, "duration_us":N, "server_start_us":N|null, "server_duration_us":N|null,
//    "request_bytes":N, "reply_bytes":N, "request_hex":"..."|null, "reply_hex":"..."|null}
// client and server are null when that side's line is not among the events; start_us and
// duration_us are the caller's, or the callee's when only its line is known. arguments and
// result need the bytes (BINDER_HOST_TRACE_BYTES) and are null without them, when they were
// cut, or when they do not decode. exception.service_specific is there for
// EX_SERVICE_SPECIFIC only. A binder decodes as {"binder":"object"} (null for none).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Description.h"
#include "ParcelCodec.h"
#include "TraceReader.h"

namespace orvek::trace {

// Borrows its description, which must outlive it; holds nothing else, so any number of
// threads may use one at once.
class CallPairing {
public:
    explicit CallPairing(const describe::Description& description)
        : description_(description), codec_(description) {}

    // Every call among `events` (other events are left out), in time order: the calls no
    // call of the events is the parent of by their start, each followed by the calls
    // nested in it (depth one more), in the same order.
    std::vector<nlohmann::json> calls(const std::vector<Event>& events) const;

    // One call from its two lines (either may be null, not both), depth 0.
    nlohmann::json call(const Event* send, const Event* recv) const;

private:
    // arguments and result decoded from the hex of the request and reply; null each when
    // they cannot be.
    void decode(const describe::Description::Group* group,
                const describe::Description::Transaction* transaction, const std::string* request,
                const std::string* reply, int64_t requestBytes, int64_t replyBytes, bool succeeded,
                nlohmann::json* arguments, nlohmann::json* result) const;

    const describe::Description& description_;
    describe::ParcelCodec codec_;
};

}  // namespace orvek::trace
