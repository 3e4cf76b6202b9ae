/*
 * Reduces a binder status to an exception and code that tests can compare, and collects what a
 * callback writes to a descriptor. A status goes through outcomeOf, and describe turns the result
 * into text. captureFd stands apart from these: it runs the writer on the calling thread while a
 * second thread empties the pipe.
 */
#include "ServiceTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <binder_host/testing.h>

#include "StatusText.h"

namespace orvek::nfc_test {

Outcome outcomeOf(const ndk::OwnedAStatus& status) {
    const AStatus* s = status.rawHandle();
    if (s == nullptr) return Outcome{EX_TRANSACTION_FAILED, STATUS_UNEXPECTED_NULL};
    Outcome outcome;
    outcome.exception = AStatus_getExceptionCode(s);
    // The other exceptions leave code at 0, so their results compare equal to
    // exceptionOutcome(ex).
    if (outcome.exception == EX_SERVICE_SPECIFIC) {
        outcome.code = AStatus_getServiceSpecificError(s);
    } else if (outcome.exception == EX_TRANSACTION_FAILED) {
        outcome.code = AStatus_getStatus(s);
    }
    return outcome;
}

std::string describe(const Outcome& outcome) {
    std::string text = nfc_sample::exceptionCodeName(outcome.exception);
    if (outcome.exception == EX_SERVICE_SPECIFIC) text += " error " + std::to_string(outcome.code);
    if (outcome.exception == EX_TRANSACTION_FAILED) {
        text += " " + nfc_sample::statusCodeName(outcome.code);
    }
    return text;
}

std::string captureFd(const std::function<binder_status_t(int fd)>& write,
                      binder_status_t* status) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *status = STATUS_UNKNOWN_ERROR;
        return "";
    }
    // Read on another thread so that a writer of more than a pipe's worth cannot block.
    std::string text;
    std::thread reader([&] {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    });
    *status = write(fds[1]);
    ::close(fds[1]);
    // The reader stops at the end of the stream, which needs the write end closed first; `text`
    // belongs to that thread until the join.
    reader.join();
    ::close(fds[0]);
    return text;
}

}  // namespace orvek::nfc_test
