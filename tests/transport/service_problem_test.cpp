// Why publishing and looking up fail, as a process learns it: each refusal of addService
// has its own reason, and the waits give up at once when they could never succeed. The
// directory is read once per process, so each case runs in a child of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <binder_host/service_names.h>
#include <binder_host/testing.h>
#include <gtest/gtest.h>
#include <test_support/death_tests.h>
#include <test_support/temp_dir.h>

namespace {

// Far below the 20 s and 5 s the waits take when the service is merely absent.
constexpr auto kImmediate = std::chrono::seconds(2);

// In the child: a failed expectation ends it with its reason on stderr.
void expect(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    // The exit code is the child's verdict: 1 here breaks the ExitedWithCode(0) that the parent
    // demands. A gtest EXPECT in the child would not do, as the scenario would still go on to its
    // exit(0).
    std::exit(1);
}

// A std::string cannot be built from a null pointer, so null becomes "(null)". Two null reasons
// therefore compare equal, which is how the row for a successful publish is checked.
std::string text(const char* s) { return s == nullptr ? "(null)" : s; }

// The class is defined once and shared by later calls. The binder comes with one strong reference
// that belongs to the caller, which unusableDirectoryScenario gives back with decStrong.
AIBinder* newLocalBinder() {
    static AIBinder_Class* const kClass = AIBinder_Class_define(
            "service.problem.test", [](void*) -> void* { return nullptr; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_OK;
            });
    return AIBinder_new(kClass, nullptr);
}

// Null alone proves little, since a wait that ran its full time would also end in null. The
// elapsed time tells the two apart, measured on the steady clock so that a clock adjustment cannot
// distort it.
template <typename Call>
void expectImmediateNull(const char* what, Call call) {
    const auto start = std::chrono::steady_clock::now();
    AIBinder* found = call();
    const auto took = std::chrono::steady_clock::now() - start;
    expect(found == nullptr, std::string(what) + " found something");
    expect(took < kImmediate, std::string(what) + " waited although it could never succeed");
}

// Points the platform at `directory` (this child's first use of it) and checks every
// outcome against `reason`, the directory's problem.
void unusableDirectoryScenario(const std::string& directory, const char* reason) {
    ::setenv("BINDER_HOST_DIR", directory.c_str(), 1);
    // The path is reported as it was set even when the directory is refused; the refusal itself
    // comes from the separate problem call.
    expect(text(ABinderHost_serviceDirectory()) == directory, "the directory used");
    expect(text(ABinderHost_serviceDirectoryProblem()) == reason,
           "directory problem: " + text(ABinderHost_serviceDirectoryProblem()));
    AIBinder* binder = newLocalBinder();
    // Every directory problem gives the same code, so the reason text is what tells one from
    // another. Bad arguments give EX_ILLEGAL_ARGUMENT instead.
    expect(AServiceManager_addService(binder, "problem.test") == EX_ILLEGAL_STATE,
           "addService's code");
    expect(text(ABinderHost_addServiceProblem()) == reason,
           "addService's reason: " + text(ABinderHost_addServiceProblem()));
    // The name is well formed, so the directory is what has to end these waits.
    expectImmediateNull("waitForService",
                        [] { return AServiceManager_waitForService("problem.test"); });
    expectImmediateNull("getService", [] { return AServiceManager_getService("problem.test"); });
    expect(AServiceManager_checkService("problem.test") == nullptr, "checkService");
    AIBinder_decStrong(binder);
    // EXPECT_EXIT needs the statement to end the process; merely returning from it counts as a
    // failure.
    std::exit(0);
}

class ServiceProblemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the first EXPECT_EXIT, because gtest reads the flag when it creates a death
        // test.
        GTEST_FLAG_SET(death_test_style, orvek_test::freshProcessDeathTestStyle());
        // A fatal failure in SetUp keeps the test body from running, so no path is built on a root
        // that was not created.
        ASSERT_NE(root_, "") << directory_.error();
    }
    orvek_test::TempDir directory_{"service-problem"};
    // Initialised from directory_, so it must stay declared after it: members are initialised in
    // the order of their declaration.
    const std::string root_ = directory_.path();
};

// Builds one directory for each way of being unusable, then runs the whole scenario on each. The
// directories that exist have one defect apiece, so the expected reason is unambiguous.
TEST_F(ServiceProblemTest, AnUnusableDirectoryIsNamedByEveryRefusalAndNoWaitWaits) {
    const std::string wrongMode = root_ + "/mode";
    ASSERT_EQ(::mkdir(wrongMode.c_str(), 0700), 0);
    // mkdir's mode is filtered by the umask, chmod's is not. Under a umask of 077, mkdir with 0755
    // would yield 0700, the very mode that is accepted.
    ASSERT_EQ(::chmod(wrongMode.c_str(), 0755), 0);
    const std::string file = root_ + "/file";
    std::fclose(std::fopen(file.c_str(), "w"));
    // The link's target is a proper 0700 directory, so the link itself is the one thing to object
    // to.
    const std::string real = root_ + "/real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    const std::string link = root_ + "/link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // It is never created, because the length alone must be refused: 80 characters plus the root,
    // the separators and a socket's file name exceed what a Unix socket address holds.
    const std::string tooLong = root_ + "/" + std::string(80, 'd');
    const std::string foreign = root_ + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    // An ordinary user's chown fails here, so the result is kept and the row skipped later instead
    // of failing the test.
    const bool canGiveAway = ::chown(foreign.c_str(), ::geteuid() + 1, ::getegid()) == 0;

    struct Row {
        const char* what;
        std::string directory;
        const char* reason;
    };
    const Row kRows[] = {
            {"relative", "relative/binder", "the binder directory is not an absolute path"},
            {"mode 0755", wrongMode, "the binder directory's mode is not 0700"},
            {"a file", file, "the binder directory's path names something else"},
            {"a symbolic link", link, "the binder directory is a symbolic link"},
            {"too long", tooLong,
             "the binder directory's path is too long for Unix socket addresses"},
            {"another user's", foreign, "the binder directory belongs to another user"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        if (row.directory == foreign && !canGiveAway) continue;  // needs root to make one
        EXPECT_EXIT(unusableDirectoryScenario(row.directory, row.reason),
                    ::testing::ExitedWithCode(0), "");
    }
}

void argumentRefusalsScenario(const std::string& directory) {
    ::setenv("BINDER_HOST_DIR", directory.c_str(), 1);
    AIBinder* binder = newLocalBinder();
    // Gives a binder that addService takes for another process's, without a second process having
    // to run.
    AIBinder* remote = ABinderHost_makeRemote(binder);
    struct Row {
        AIBinder* binder;
        const char* name;
        binder_exception_t code;
        const char* reason;
    };
    // Each refused row pairs one bad argument with a good one. The successful row must stay last:
    // its null reason shows that the refusal before it was cleared.
    const Row kRows[] = {
            {nullptr, "fine.name", EX_ILLEGAL_ARGUMENT, "the binder is null"},
            {remote, "fine.name", EX_ILLEGAL_ARGUMENT,
             "the binder belongs to another process (only a local binder can be published)"},
            {binder, "a//b", EX_ILLEGAL_ARGUMENT,
             "the instance name has an empty component (a leading, trailing or doubled '/')"},
            {binder, nullptr, EX_ILLEGAL_ARGUMENT, "the instance name is null"},
            {binder, "fine.name", EX_NONE, nullptr},
    };
    for (const Row& row : kRows) {
        const std::string what = std::string("publishing ") + text(row.name);
        expect(AServiceManager_addService(row.binder, row.name) == row.code, what + ": code");
        expect(text(ABinderHost_addServiceProblem()) == text(row.reason),
               what + ": reason " + text(ABinderHost_addServiceProblem()));
    }
    // Invalid names give up at once whatever the directory.
    expectImmediateNull("waitForService", [] { return AServiceManager_waitForService("a//b"); });
    expectImmediateNull("getService", [] { return AServiceManager_getService("../x"); });
    std::exit(0);
}

TEST_F(ServiceProblemTest, EachArgumentRefusalHasItsReasonAndSuccessClearsIt) {
    EXPECT_EXIT(argumentRefusalsScenario(root_ + "/binder"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
