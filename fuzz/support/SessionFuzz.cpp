#include "fuzz/support/SessionFuzz.h"

#include "fuzz/support/FuzzLink.h"
#include "server/base/ServerConfig.h"
#include "server/core/capture/CaptureContext.h"
#include "server/core/session/RfbProtocol.h"
#include "server/platform/windows/TestPatternCapture.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Vymora::Fuzz {

namespace {

// Big enough for several tiles of every tiled encoder, small enough for thousands of runs a second.
constexpr int32_t kFrameWidth = 144;
constexpr int32_t kFrameHeight = 80;
constexpr int64_t kFirstFrameWaitUs = 5000000;

CaptureContext &hub()
{
    static CaptureContext context;
    return context;
}

void publishOneFrame()
{
    CaptureContext &context = hub();
    auto source = std::make_unique<TestPatternCapture>(kFrameWidth, kFrameHeight);
    source->start();
    context.setSource(std::move(source));
    CaptureSubscriber primer;
    context.subscribe(primer, 16667);
    const uint64_t none = 0;
    const bool published = context.waitForFrame(none, kFirstFrameWaitUs);
    context.unsubscribe(primer);
    // A stopped hub keeps its latest frame and answers every wait at once.
    context.stopThread();
    if (!published) {
        std::fprintf(stderr, "session fuzz: the test pattern published no frame\n");
        std::abort();
    }
}

} // namespace

void SessionFuzz::prepare(bool ownProtocol)
{
    static int argc = 1;
    static char name[] = "session_fuzzer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    serverConfig().ownProtocol = ownProtocol;
    publishOneFrame();
}

void SessionFuzz::run(const uint8_t *data, size_t size)
{
    auto *link = new FuzzLink(data, size);
    auto protocol = std::make_unique<RfbProtocol>(link, nullptr, &hub());
    protocol->run();
}

} // namespace Vymora::Fuzz
