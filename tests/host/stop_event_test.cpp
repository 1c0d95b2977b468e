/*
 * Sends stop requests to watchers in forked processes and in the test's own process, and checks
 * the result as well as the moment the request returns. startServer hands back a child whose watch
 * is already set, so a request made right after it finds the event. Children stay listed in
 * children_ until a test has reaped them, and TearDown ends the rest. A watch in the test's own
 * process has to be closed with endStopEventWatch, or the next request would still find a server.
 */
#include "server/host/StopEvent.h"

#include "winapi.h"

#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Vymora;

// Each test runs on a simulated machine of its own; "servers" are forked children that watch the
// event and exit 0 from its callback.
class StopEventTest : public ::testing::Test {
protected:
    // Reaches just the children that no test has reaped; waiting after the kill leaves no zombies.
    void TearDown() override
    {
        for (pid_t child : children_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    void setSession(int id) { machine_.edit([id](winshim::Json &m) { m["sessionId"] = id; }); }

    // Starts a watching child and returns once it holds the event.
    pid_t startServer()
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        // The child must never return from here, or it would run the remaining tests a second
        // time.
        const pid_t child = fork();
        if (child == 0) {
            // _exit skips the exit handlers and the output buffers copied from the parent, which
            // would otherwise be written twice.
            const char ok = watchStopEvent([] { _exit(0); }) ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            for (;;)
                pause();
        }
        char ok = 0;
        // Blocks until the child has tried to set its watch; the byte is 0 if that failed.
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 1);
        close(ready[0]);
        close(ready[1]);
        children_.push_back(child);
        return child;
    }

    // The child leaves the list once reaped, since the system may give its number to another
    // process. A child ended by a signal gives -1.
    int exitCodeOf(pid_t child)
    {
        int status = 0;
        waitpid(child, &status, 0);
        children_.erase(std::find(children_.begin(), children_.end(), child));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScopedMachine machine_{R"({"sessionId": 1})"};
    std::vector<pid_t> children_;
};

TEST_F(StopEventTest, StopsEveryServerOfTheSessionAndWaitsForThem)
{
    EXPECT_EQ(requestStopServer(15000), StopNoServer);

    for (int servers : {1, 2}) {
        std::vector<pid_t> started;
        for (int i = 0; i < servers; ++i)
            started.push_back(startServer());
        EXPECT_EQ(requestStopServer(15000), StopStopped) << servers << " servers";
        for (pid_t child : started) {
            int status = 0;
            // With WNOHANG a child that is still running gives 0, so getting its number proves
            // that the request waited for its end.
            EXPECT_EQ(waitpid(child, &status, WNOHANG), child) << "the client returned before a server had gone";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            children_.erase(std::find(children_.begin(), children_.end(), child));
        }
    }
    EXPECT_EQ(requestStopServer(15000), StopNoServer);
}

TEST_F(StopEventTest, ServerOfAnotherSessionIsNotFound)
{
    // The first request must leave the server alone, which the second one shows by finding it
    // still there.
    const pid_t server = startServer();
    setSession(2);
    EXPECT_EQ(requestStopServer(15000), StopNoServer);
    setSession(1);
    EXPECT_EQ(requestStopServer(15000), StopStopped);
    EXPECT_EQ(exitCodeOf(server), 0);
}

TEST_F(StopEventTest, WatcherInThisProcess)
{
    // Atomic, because a callback may run on another thread than the test's.
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    ASSERT_TRUE(watchStopEvent([&] { ++first; }));
    EXPECT_TRUE(watchStopEvent([&] { ++second; })) << "a second watch keeps the first";

    // The callback runs but does not end the process, so the 200 ms pass with the event still
    // held.
    EXPECT_EQ(requestStopServer(200), StopStillShuttingDown) << "this process still holds the event";
    endStopEventWatch();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 0);
    EXPECT_EQ(requestStopServer(200), StopNoServer);

    // Ended through the private event: no callback.
    ASSERT_TRUE(watchStopEvent([&] { ++second; }));
    endStopEventWatch();
    EXPECT_EQ(second.load(), 0);

    // A server that starts while the event is still signalled stops at once as well.
    HANDLE stopping = CreateEventW(nullptr, TRUE, TRUE, VY_W("Local\\VymoraServerStop"));
    ASSERT_TRUE(watchStopEvent([&] { ++second; }));
    // Waits at most 5 seconds, 500 times 10 ms, for the callback.
    for (int i = 0; i < 500 && second.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(second.load(), 1);
    endStopEventWatch();
    CloseHandle(stopping);
}

} // namespace
