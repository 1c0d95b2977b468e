#pragma once
// Answers the frame's size and hit-test messages for windows marked "VymoraFrame", so the system
// frame stays invisible and no edge of the window drags or resizes it. One instance, installed on the
// application by the first framed window and never removed.
#include <QAbstractNativeEventFilter>

class FrameHook : public QAbstractNativeEventFilter
{
public:
    ~FrameHook() override = default;
    // message is a Windows MSG when eventType is "windows_generic_MSG"; true when handled, with result.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
};
