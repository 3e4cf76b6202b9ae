// The owning side's dispatch, the RemoteBinder base as a transport sees it, shell commands
// with their descriptors, and the calling identity.
#include <unistd.h>

#include <string>
#include <vector>

#include <android/binder_stability.h>
#include <gtest/gtest.h>

#include "binder.h"
#include "calling_identity.h"
#include "parcel.h"
#include "remote_view.h"

namespace binder_host {
namespace {

// What the shell handler saw. The handler gets no test data of its own, so the record is a global,
// and a test assigns a fresh ShellRecord before the calls it wants to count.
struct ShellRecord {
    int calls = 0;
    std::vector<std::string> argv;
};
ShellRecord gShell;

// Copies the arguments into strings, so the record does not depend on the caller's argv once the
// call has returned, and answers through the out descriptor.
binder_status_t recordShell(AIBinder*, int in, int out, int err, const char** argv, uint32_t argc) {
    gShell.calls++;
    gShell.argv.assign(argv, argv + argc);
    // Each comparison prints as 1 or 0, so an absent in (-1) and a present err give "in=0 err=1".
    const std::string text = "in=" + std::to_string(in >= 0) + " err=" + std::to_string(err >= 0);
    // A failed or partial write becomes an error status, so the test fails on the status as well
    // as on the text.
    if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return STATUS_UNKNOWN_ERROR;
    return STATUS_OK;
}

// The static makes one class for the whole process. Every call returns the same pointer, whichever
// test asks first.
const AIBinder_Class* shellClass() {
    static const AIBinder_Class* clazz = [] {
        const AIBinder_Class* c = defineClass("test.dispatch.IShell", nullptr, nullptr, nullptr);
        // Stored inside the initializer, so no caller can get the class before its handler is set.
        // The cast is needed because defineClass hands out a const class.
        const_cast<AIBinder_Class*>(c)->handleShellCommand.store(recordShell);
        return c;
    }();
    return clazz;
}

// A class with neither callbacks nor a shell handler. It shows what dispatch answers by itself,
// and its descriptor differs from the shell class's.
const AIBinder_Class* bareClass() {
    static const AIBinder_Class* clazz =
            defineClass("test.dispatch.IBare", nullptr, nullptr, nullptr);
    return clazz;
}

// Reads until the pipe ends. That happens only when each copy of the write end is closed, so the
// caller closes its own first or this blocks forever.
std::string drain(int fd) {
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

TEST(DispatchTest, PlatformCodesLieAboveTheUserRangeAndDiffer) {
    const transaction_code_t codes[] = {kPingTransaction, kInterfaceTransaction, kDumpTransaction,
                                        kShellCommandTransaction};
    // Starting j at i + 1 compares each pair once, six pairs for four codes. The bound 4 must
    // follow the length of the array.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GT(codes[i], static_cast<transaction_code_t>(LAST_CALL_TRANSACTION));
        for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(codes[i], codes[j]);
    }
}

TEST(DispatchTest, ShellCommandCarriesDescriptorsAndArgumentsLocallyAndAcrossAView) {
    LocalBinder* local = LocalBinder::create(shellClass(), nullptr);
    AIBinder* view = RemoteView::viewOf(local);
    // The cast gives both list elements the type AIBinder*, so one loop body covers the direct
    // call and the call through the view.
    for (AIBinder* binder : {static_cast<AIBinder*>(local), view}) {
        SCOPED_TRACE(binder->isRemote() ? "view" : "local");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const char* argv[] = {"set", "power", "3"};
        // Reset for each binder, so a count of 1 below belongs to this pass alone.
        gShell = ShellRecord{};
        // The -1 stands for an absent in. The out descriptor is the pipe's write end, and it stays
        // ours to close after the call.
        EXPECT_EQ(shellCommand(binder, -1, fds[1], STDERR_FILENO, argv, 3), STATUS_OK);
        ::close(fds[1]);
        EXPECT_EQ(drain(fds[0]), "in=0 err=1") << "every duplicate was closed, so the pipe ended";
        ::close(fds[0]);
        EXPECT_EQ(gShell.calls, 1);
        EXPECT_EQ(gShell.argv, (std::vector<std::string>{"set", "power", "3"}));
    }
    view->decStrong();
    local->decStrong();
}

TEST(DispatchTest, ShellCommandWithoutAHandlerIsAnInvalidOperation) {
    LocalBinder* local = LocalBinder::create(bareClass(), nullptr);
    EXPECT_EQ(shellCommand(local, -1, -1, -1, nullptr, 0), STATUS_INVALID_OPERATION);
    local->decStrong();
}

TEST(DispatchTest, MalformedPlatformRequestsAreRefused) {
    LocalBinder* local = LocalBinder::create(shellClass(), nullptr);
    // The fill functions are lambdas without captures, which is what lets them convert to a plain
    // function pointer.
    struct Case {
        const char* name;
        transaction_code_t code;
        void (*fill)(AParcel&);
        binder_status_t expected;
    };
    // A dump request is read as a descriptor, an argument count and then the arguments. Each dump
    // case is sound up to one of these, so its status shows which check refused it.
    const Case cases[] = {
            {"dump without its fd", kDumpTransaction, [](AParcel&) {}, STATUS_NOT_ENOUGH_DATA},
            {"dump with data where the fd is", kDumpTransaction,
             [](AParcel& p) {
                 // Two plain words are present, so the refusal is about the type of what is there
                 // and not about missing bytes.
                 p.writeInt32(1);
                 p.writeInt32(1);
             },
             STATUS_BAD_TYPE},
            {"dump with a negative count", kDumpTransaction,
             [](AParcel& p) {
                 p.writeOwnedFd(-1);
                 p.writeInt32(-1);
             },
             STATUS_BAD_VALUE},
            {"dump with more arguments than bytes", kDumpTransaction,
             [](AParcel& p) {
                 p.writeOwnedFd(-1);
                 // A million arguments are announced and none follow. The count has to be refused
                 // against the bytes that remain.
                 p.writeInt32(1000000);
             },
             STATUS_NOT_ENOUGH_DATA},
            {"dump with a null argument", kDumpTransaction,
             [](AParcel& p) {
                 p.writeOwnedFd(-1);
                 p.writeInt32(1);
                 p.writeString(nullptr, -1);
                 p.writeInt32(0);
             },
             STATUS_UNEXPECTED_NULL},
            {"shell command with two fds", kShellCommandTransaction,
             [](AParcel& p) {
                 // A shell command carries in, out and err, so the read of the third descriptor
                 // runs out of data.
                 p.writeOwnedFd(-1);
                 p.writeOwnedFd(-1);
             },
             STATUS_NOT_ENOUGH_DATA},
    };
    gShell = ShellRecord{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AParcel request;
        c.fill(request);
        AParcel reply;
        // The fill leaves the position at the end of the request. Dispatch rewinds by itself, so
        // nothing is reset here.
        EXPECT_EQ(local->dispatch(c.code, request, &reply, 0), c.expected);
    }
    // The malformed shell command was refused before its handler could run.
    EXPECT_EQ(gShell.calls, 0);
    local->decStrong();
}

TEST(DispatchTest, DispatchReadsTheRequestFromItsStart) {
    LocalBinder* local = LocalBinder::create(bareClass(), nullptr);
    AParcel request;
    // The interface token is the class's descriptor, 19 characters long. The position is left
    // after it on purpose.
    request.writeString("test.dispatch.IBare", 19);
    AParcel reply;
    // The bare class has no transaction callback: the token passes, the code is unknown.
    EXPECT_EQ(local->dispatch(FIRST_CALL_TRANSACTION, request, &reply, 0),
              STATUS_UNKNOWN_TRANSACTION);
    // The same request goes in a second time without a rewind, whatever position the first
    // dispatch left.
    EXPECT_EQ(local->dispatch(kInterfaceTransaction, request, &reply, 0), STATUS_OK);
    reply.setPosition(0);
    std::string_view descriptor;
    bool isNull = true;
    ASSERT_EQ(reply.readStringView(&descriptor, &isNull), STATUS_OK);
    EXPECT_EQ(descriptor, "test.dispatch.IBare");
    local->decStrong();
}

// A transport as it codes against the base: counts what reaches it.
class FakeTransport final : public RemoteBinder {
public:
    static FakeTransport* create(LocalBinder* owner, int* released) {
        return new FakeTransport(owner, released);
    }
    int transactions = 0;

protected:
    // Hands the request straight to the owner's dispatch, so a descriptor query gets the owner's
    // real answer. The count rises first and so includes requests that the owner refuses.
    binder_status_t transactRemote(transaction_code_t code, const AParcel& request, AParcel* reply,
                                   binder_flags_t flags) override {
        ++transactions;
        return owner_->dispatch(code, request, reply, flags);
    }
    // Counts through a pointer into the test, because the transport itself cannot be inspected
    // after its release.
    void onReleased() override { ++*released_; }

private:
    FakeTransport(LocalBinder* owner, int* released) : owner_(owner), released_(released) {}
    // A plain pointer without a reference: the owner must outlive the transport, so the test
    // releases the transport first.
    LocalBinder* owner_;
    int* released_;
};

TEST(RemoteBinderTest, DescriptorIsAskedOnceAndDeathStopsTheTransport) {
    LocalBinder* owner = LocalBinder::create(bareClass(), nullptr);
    int released = 0;
    FakeTransport* remote = FakeTransport::create(owner, &released);
    // The mismatch costs the one descriptor query. It does not stop the right class from being
    // associated afterwards, nor that class from being associated again.
    EXPECT_FALSE(remote->associateClass(shellClass()));
    EXPECT_TRUE(remote->associateClass(bareClass()));
    EXPECT_TRUE(remote->associateClass(bareClass()));
    EXPECT_EQ(remote->transactions, 1) << "the descriptor is cached after the first query";
    EXPECT_EQ(ping(remote), STATUS_OK);
    EXPECT_EQ(remote->transactions, 2);
    remote->markDead();
    // The base answers for a dead binder by itself, so the transport's count stays at 2.
    EXPECT_EQ(ping(remote), STATUS_DEAD_OBJECT);
    EXPECT_EQ(remote->transactions, 2);
    // Death is not release: onReleased waits for the last strong reference to go.
    EXPECT_EQ(released, 0);
    remote->decStrong();
    EXPECT_EQ(released, 1);
    owner->decStrong();
}

TEST(CallingIdentityTest, ScopedIdentityNestsAndRestores) {
    const CallingIdentity own = callingIdentity();
    // Outside any scope the calling identity is the process's own.
    EXPECT_EQ(own.uid, ::getuid());
    EXPECT_EQ(own.pid, ::getpid());
    {
        ScopedCallingIdentity outer({1000, 42});
        EXPECT_EQ(callingIdentity().uid, 1000u);
        {
            ScopedCallingIdentity inner({2000, 43});
            EXPECT_EQ(callingIdentity().pid, 43);
            // The public getter reads the same identity that the scope has set.
            EXPECT_EQ(AIBinder_getCallingUid(), 2000u);
        }
        // Leaving the inner scope brings back the outer identity, not the process's own.
        EXPECT_EQ(callingIdentity().pid, 42);
    }
    EXPECT_EQ(callingIdentity().uid, own.uid);
    EXPECT_EQ(callingIdentity().pid, own.pid);
}

TEST(StabilityTest, MarkIsRecordedOnTheBinder) {
    LocalBinder* local = LocalBinder::create(bareClass(), nullptr);
    EXPECT_FALSE(local->isVintfStable());
    AIBinder_markVintfStability(local);
    EXPECT_TRUE(local->isVintfStable());
    local->decStrong();
}

}  // namespace
}  // namespace binder_host
