#pragma once
// The tray popup's controller: opens and closes the frameless popup window beside the notification-area
// icon, places it against the taskbar, and refuses a reopen right after a close, so that the click
// which closed the popup (by taking the foreground) does not open it again. GUI thread only.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <optional>

class QScreen;

class TrayPopup : public QObject {
    Q_OBJECT
public:
    enum Reason {
        IconClick = 0,
        SecondInstance = 1,
        AppRequest = 2,
        LostForeground = 3,
        OtherWindow = 4,
        Shutdown = 5
    };

    static constexpr qint64 ReopenGuardMs = 300;
    // How often an open popup checks the foreground, and how long it stays at least, so that the
    // activation's own focus changes cannot close it.
    static constexpr int ForegroundPollMs = 150;
    static constexpr qint64 MinimumOpenMs = 250;

    explicit TrayPopup(QObject *parent = nullptr);
    ~TrayPopup() override;

    QWindow *window() const { return m_window; }
    // Takes window as the popup: a tool window on top (frameless where the system frame can go), hidden.
    void attach(QWindow *window);
    void open(Reason reason);
    void close(Reason reason);
    // Closes an open popup; opens a closed one unless it closed less than ReopenGuardMs ago.
    void toggle(Reason reason);
    // The size the QML content wants. The first size before the popup is shown is taken at once;
    // later ones are gathered for 32 ms into one re-placement, so a settling layout moves the window
    // once. An open takes the latest at once, after laying out a Qt Quick window's content.
    void resize(int width, int height);
    // Chooses the screen and taskbar edge and moves the window into place.
    void place();

    // The tray icon's rectangle on the screen; empty when unknown.
    void setIconGeometry(std::function<QRect()> iconGeometry);
    // The monotonic milliseconds the guards measure with (tests drive their own); an empty function
    // puts the process's steady clock back. Wall-clock time is never used: a clock set back would hold
    // the guard shut for as long as the jump.
    void setClock(std::function<qint64()> clock);

    // The foreground poll's one step: an open popup that has been in front and exposed for at least
    // MinimumOpenMs closes once another process's window, or none, is in front; a window of this
    // process leaves it open.
    void pollForeground();

signals:
    void openChanged(bool open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    qint64 now() const;
    void applyRequestedSize();
    void startReplacing();
    void stopReplacing();
    // Before an open: lets the content measure itself and takes the size it asks for at once.
    void takeSettledSize();
    void watchScreen();
    void displayChanged(const char *why);
    QRect iconRect() const;
    QRect workArea() const;
    void logOpen(Reason reason);
    void logUnusedIcon();
    void logRebuiltWorkArea();

    QPointer<QWindow> m_window;
    std::function<QRect()> m_iconGeometry;
    std::function<qint64()> m_clock;
    QTimer m_pollTimer;
    QTimer m_replaceTimer;
    QPointer<QScreen> m_screen;
    QScreen *m_watchedScreen = nullptr; // the screen whose changes re-place the popup
    QList<QMetaObject::Connection> m_screenConnections;
    Qt::Edge m_edge = Qt::BottomEdge;
    QSize m_contentSize{0, 0};     // the size the window was last given
    QSize m_requestedSize{0, 0};   // the size the QML last asked for
    bool m_replacePending = false; // a display change re-places even at an unchanged size
    qint64 m_openedAt = 0;
    std::optional<qint64> m_closedAt; // none until the first close
    bool m_wasForeground = false;     // the popup has been in front since it opened
    bool m_wasExposed = false;        // and has been exposed
    bool m_transitioning = false;
};

// "icon-click", "second-instance", "app-request", "lost-foreground", "other-window", and "shutdown"
// for Shutdown and any larger value.
const char *popupReasonName(TrayPopup::Reason reason);
