// The shared test support itself: what a child gets from ChildProcess, what its waits and
// exit codes say, and what TempDir removes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <test_support/child_process.h>
#include <test_support/temp_dir.h>

namespace orvek_test {
namespace {

using std::chrono::milliseconds;

// An upper bound, not a delay: wait() returns as soon as the child ends, so only a hanging child
// costs the full ten seconds.
constexpr milliseconds kWait(10000);

// The build machine's shell: it runs directly, also when the tests run under an emulator.
SpawnOptions shell(const std::string& script) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.buildMachineProgram = true;
    return options;
}

// The script uses each channel once: a line from standard input, the rest of descriptor 3, a word
// to standard error, EXTRA to descriptor 4, then exit code 7.
TEST(ChildProcessTest, StreamsDescriptorsAndEnvironmentReachTheChild) {
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the parent's ends out of the child. If the child held toChild[1] itself, its
    // cat on descriptor 3 would never reach end of file.
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    SpawnOptions options =
            shell("read line; echo \"in:$line\"; cat <&3; echo oops >&2; echo \"$EXTRA\" >&4; "
                  "exit 7");
    options.environment = {"EXTRA=extra value"};
    options.input = Stream::kPipe;
    // The position sets the number: toChild[0] becomes the child's 3 and fromChild[1] its 4.
    options.descriptors = {toChild[0], fromChild[1]};
    std::string error;
    std::unique_ptr<ChildProcess> child = ChildProcess::start(options, &error);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ASSERT_NE(child, nullptr) << error;
    // The newline is the sixth byte; the shell's read needs it to complete the line.
    ASSERT_EQ(::write(child->input(), "hello\n", 6), 6);
    child->closeInput();
    EXPECT_EQ(child->input(), -1);
    // These five bytes have no newline, and closing the write end afterwards is what ends cat.
    // Hence the output stops at "three".
    ASSERT_EQ(::write(toChild[1], "three", 5), 5);
    ::close(toChild[1]);

    EXPECT_EQ(child->wait(kWait), std::optional<int>(7)) << child->transcript();
    EXPECT_EQ(child->out(), "in:hello\nthree");
    EXPECT_EQ(child->err(), "oops\n");
    // One short write of a child that has ended: one read takes it all.
    char written[64];
    // A failed read returns -1, which the next line turns into an empty string rather than a huge
    // length.
    const ssize_t n = ::read(fromChild[0], written, sizeof written);
    EXPECT_EQ(std::string(written, n > 0 ? static_cast<size_t>(n) : 0), "extra value\n");
    ::close(fromChild[0]);
}

TEST(ChildProcessTest, ExitCodesSignalsAndBoundedWaits) {
    // The child starts with no signal blocked, whatever this thread blocks.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t previous;
    // A spawned process normally inherits the signal mask. If this block reached the child, the
    // SIGTERM row would sleep on and exit with 0 instead of giving -SIGTERM.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    struct Row {
        const char* name;
        const char* script;
        std::optional<int> result;
    };
    const Row rows[] = {
            {"exit code", "exit 3", 3},
            {"killed", "kill -KILL $$", -SIGKILL},
            {"a signal blocked here ends the child", "kill -TERM $$; sleep 5", -SIGTERM},
            {"still running at the deadline", "sleep 5", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        std::unique_ptr<ChildProcess> child = ChildProcess::start(shell(row.script), &error);
        ASSERT_NE(child, nullptr) << error;
        // A row with a result gets the long bound. The nullopt row gets 50 ms, far below its
        // five-second sleep, and its child is killed when `child` goes out of scope.
        EXPECT_EQ(child->wait(row.result ? kWait : milliseconds(50)), row.result)
                << child->transcript();
    }
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);

    std::string error;
    SpawnOptions missing;
    missing.argv = {"/nonexistent/program"};
    missing.buildMachineProgram = true;
    std::unique_ptr<ChildProcess> none = ChildProcess::start(missing, &error);
    if (programsRunUnderEmulator()) {
        // The emulator's posix_spawn forks and then fails to execute, as a shell does.
        ASSERT_NE(none, nullptr) << error;
        EXPECT_EQ(none->wait(kWait), 127);
    } else {
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(error, "posix_spawn /nonexistent/program: No such file or directory");
    }
}

TEST(TempDirTest, RemovesItsTreeWhateverRightsWereTakenAndFollowsNoLink) {
    TempDir outside("support-test-outside");
    ASSERT_NE(outside.path(), "") << outside.error();
    const std::string kept = outside.path() + "/kept";
    // An empty witness file: it disappears if the removal goes through the link made below.
    std::fclose(std::fopen(kept.c_str(), "w"));
    std::string path;
    {
        TempDir dir("support-test");
        ASSERT_NE(dir.path(), "") << dir.error();
        path = dir.path();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        const std::string closed = path + "/closed";
        ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
        std::fclose(std::fopen((closed + "/file").c_str(), "w"));
        ASSERT_EQ(::mkdir((closed + "/inner").c_str(), 0700), 0);
        // The inner directory loses its rights first, because once "closed" has mode 0 an ordinary
        // user can no longer reach anything inside it.
        ASSERT_EQ(::chmod((closed + "/inner").c_str(), 0), 0);
        ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), (path + "/link").c_str()), 0);
    }
    // The block above has ended, so the destructor of `dir` has already run.
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << path << " is still there";
    EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << "the removal followed a link";
}

}  // namespace
}  // namespace orvek_test
