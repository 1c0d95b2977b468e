#include "server/trace/FlightRecorder.h"
#include "server/trace/TraceServer.h"
#include "winapi.h"

#include "core/support/TraceClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

using namespace Vymora;

namespace {

// Reads lines until one starts with the prefix; empty when the stream ends first.
std::string lineStarting(TraceClient &client, const std::string &prefix, std::vector<std::string> *seen = nullptr)
{
    for (std::string line = client.readLine(); !line.empty(); line = client.readLine()) {
        if (seen)
            seen->push_back(line);
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line;
    }
    return {};
}

// The trace server on the recorder, serving two clients one after the other on a thread of its own;
// the clients, made after it, go before it waits for that thread.
struct ServingTwo {
    ServingTwo() : server(FlightRecorder::instance())
    {
        FlightRecorder::instance().start(0);
        listening = server.listen(0);
        if (listening)
            serving = std::thread([this] {
                server.serveOne();
                server.serveOne();
            });
    }
    ~ServingTwo()
    {
        if (serving.joinable())
            serving.join();
    }
    uint16_t port() const { return server.boundPort(); }

    TraceServer server;
    bool listening = false;
    std::thread serving;
};

} // namespace

TEST(TraceServerTest, StreamsGreetingNamesAndTheRecordsMadeWhileConnected)
{
    // A recorder of its own: the process's has given its 32 thread names to whatever ran before.
    auto owned = std::make_unique<FlightRecorder>();
    FlightRecorder &recorder = *owned;
    recorder.start(0);
    recorder.nameThread("main");
    const uint16_t mainIndex = recorder.threadIndex();
    recorder.mark(FlightSpan::Frame, 99); // not enabled yet: never sent

    TraceServer server(recorder);
    ASSERT_TRUE(server.listen(0));
    ASSERT_NE(server.boundPort(), 0);
    std::thread serving([&] { server.serveOne(); });

    auto connection = std::make_unique<TraceClient>(server.boundPort());
    TraceClient &client = *connection;
    ASSERT_TRUE(client.connected());
    std::vector<std::string> greeting;
    ASSERT_EQ(lineStarting(client, "begin", &greeting), "begin");
    ASSERT_GE(greeting.size(), 2u + 36u + 1u);
    EXPECT_EQ(greeting[0], "vyflight 1 " + std::string(recorder.processName()) + " " + std::to_string(GetCurrentProcessId()));
    unsigned long long second = 0, first = 0;
    ASSERT_EQ(std::sscanf(greeting[1].c_str(), "clock %llu %llu", &second, &first), 2);
    EXPECT_GE(second, first);
    EXPECT_EQ(greeting[2], "span 0 wait");
    EXPECT_EQ(greeting[2 + FlightSpan::PointerSent], "span 35 pointersent");
    EXPECT_NE(std::find(greeting.begin(), greeting.end(), "thread " + std::to_string(mainIndex) + " main"),
              greeting.end());
    EXPECT_TRUE(recorder.isEnabled());

    recorder.mark(FlightSpan::Frame, -1);
    recorder.append(FlightSpan::Encode, 1234567890123, 5000000000ull, 42, 7);
    std::thread([&] { recorder.nameThread("late"); }).join();
    ASSERT_TRUE(client.send("t"));
    EXPECT_NE(lineStarting(client, "clock "), "");
    const std::string prefix = "r ";
    const std::string mark = lineStarting(client, prefix);
    unsigned long long start = 0;
    unsigned duration = 1, cpu = 1, span = 0, thread = 0, value = 0;
    ASSERT_EQ(std::sscanf(mark.c_str(), "r %llu %u %u %u %u %u", &start, &duration, &cpu, &span, &thread, &value), 6)
        << mark;
    EXPECT_EQ(span, unsigned(FlightSpan::Frame)) << "the mark made before the client came must not be sent";
    EXPECT_EQ(value, 4294967295u);
    EXPECT_EQ(duration, 0u);
    EXPECT_EQ(thread, mainIndex);
    EXPECT_GT(start, first);
    EXPECT_EQ(lineStarting(client, prefix),
              "r 1234567890123 4294967295 42 7 " + std::to_string(mainIndex) + " 7");
    EXPECT_NE(lineStarting(client, "thread "), "") << "the thread named meanwhile is announced";

    // A round with nothing new still answers a clock request at once.
    ASSERT_TRUE(client.send("t"));
    EXPECT_NE(lineStarting(client, "clock "), "");

    connection.reset();
    serving.join();
    EXPECT_FALSE(recorder.isEnabled());
}

TEST(TraceServerTest, AClientThatStopsAskingGivesTheStreamToTheNextOne)
{
    ServingTwo served;
    ASSERT_TRUE(served.listening);
    auto silent = std::make_unique<TraceClient>(served.port());
    EXPECT_EQ(lineStarting(*silent, "begin"), "begin");
    auto next = std::make_unique<TraceClient>(served.port());
    EXPECT_EQ(lineStarting(*next, "begin"), "begin") << "the silent client held the only slot";
    EXPECT_EQ(lineStarting(*silent, "never"), "") << "the silent client's stream ends";
    EXPECT_TRUE(next->send("t"));
    EXPECT_NE(lineStarting(*next, "clock "), "");
}

// A client that keeps asking but never reads fills its socket: the stream must not wait on it, or the
// next client would never hear from the server.
TEST(TraceServerTest, AClientThatAsksButNeverReadsGivesTheStreamToTheNextOne)
{
    ServingTwo served;
    ASSERT_TRUE(served.listening);
    auto greedy = std::make_unique<TraceClient>(served.port(), 4096);
    ASSERT_TRUE(greedy->connected());
    // Each request asks for 64 clock lines, about 3 KB: far more than both sockets hold in all.
    const std::string request(64, 't');
    for (int i = 0; i < 2000 && greedy->sendWithoutWaiting(request); ++i) {
    }
    auto next = std::make_unique<TraceClient>(served.port());
    EXPECT_EQ(lineStarting(*next, "begin"), "begin") << "the client that does not read held the only slot";
}

TEST(TraceServerTest, FallsBackToAFreePortWhenItsOwnIsTaken)
{
    PortBlocker busy;
    ASSERT_NE(busy.port(), 0);
    TraceServer server(FlightRecorder::instance());
    ASSERT_TRUE(server.listen(busy.port()));
    EXPECT_NE(server.boundPort(), 0);
    EXPECT_NE(server.boundPort(), busy.port());
}
