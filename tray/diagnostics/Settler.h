#pragma once
// Waiting until a window that an action asked for is really on screen, at rest, then continuing exactly
// once. A wait is checked every 16 ms, on every window event the application sees, on each frame its
// Qt Quick window swaps and whenever recheckSettlers is called; a wait that does not succeed within its
// limit gives up with a warning and continues all the same, telling the continuation that it gave up
// when it asks. GUI thread only.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class QQuickWindow;
class QWindow;

using ReadyTest = std::function<bool()>;
using WindowSource = std::function<QWindow *()>;
// Called once a wait ends: true when it was met, false when it gave up.
using SettleOutcome = std::function<void(bool met)>;

// One pending wait. It owns itself: made by settle, it deletes itself on a later pass of the event
// loop once it has finished.
class Settler : public QObject
{
public:
    Settler(ReadyTest ready, WindowSource window, bool byGeometry, int limitMs, SettleOutcome then);
    ~Settler() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    // Finishes when the wait is met; otherwise keeps waiting. Does nothing once finished.
    void check();

private:
    void hook(QQuickWindow *window);
    bool frameSinceRest(QQuickWindow *window);
    void logStatus(bool ready, QWindow *window, bool moving);
    void giveUp();
    void finish(bool met);

    ReadyTest m_ready;
    WindowSource m_window;
    bool m_byGeometry;
    SettleOutcome m_then;
    // Guarded, so that a window freed while the wait runs and another made at its address is still
    // connected.
    QList<QPointer<QQuickWindow>> m_hooked;
    QTimer m_timeout;
    QTimer m_poll;
    // Frames of the hooked windows: how many were handed to the scene graph, counted on the thread that
    // takes them, and how many reached the screen.
    struct FrameCounts {
        std::atomic<int> synced{0};
        int swapped = 0;
    };
    std::shared_ptr<FrameCounts> m_frames = std::make_shared<FrameCounts>();
    // The swaps that make a frame taken after the window came to rest; -1 while it is not at rest.
    int m_restFrame = -1;
    QString m_lastLine;
    bool m_done = false;
};

// Waits for ready (empty: ready) and, when window gives one, for that window to be visible, exposed,
// at rest (its content at the window's size, no finite animation or transition of its own running)
// and drawn: a Qt Quick window must swap a frame made after it came to rest, or, byGeometry, have its
// scene graph up and be shown at full height. An endless animation never ends, so it does not count
// against rest. Calls then once, on success or after limitMs; it may already
// have run when settle returns.
void settle(ReadyTest ready, WindowSource window, bool byGeometry, int limitMs, std::function<void()> then);
// The same wait, whose continuation learns whether it was met or gave up at its limit.
void settleOrGiveUp(ReadyTest ready, WindowSource window, bool byGeometry, int limitMs, SettleOutcome then);
// Checks every pending wait now.
void recheckSettlers();
// Where the shell shows the window: the installed rect source's answer when it has one, else the
// window's own geometry; a null rectangle for no window.
QRect screenRectOf(QWindow *window);
