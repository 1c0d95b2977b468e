#pragma once
// One watched tray window: its visibility, exposure, activation, screen and geometry changes go to
// the tray log (category "ui"), and a window that keeps flipping between shown and hidden is
// reported as a visibility loop with its recent history; quick turns that each follow an action of the
// user's, or that a script of the user's makes, are the user's own and no loop. Created as a child of
// its window, so it dies with it. GUI thread only.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWindow>

class Watcher : public QObject
{
public:
    static constexpr int MaxHistoryLines = 24;
    static constexpr int LoopChanges = 6;
    static constexpr qint64 LoopWindowMs = 2000;
    static constexpr qint64 LoopReportGapMs = 5000;
    static constexpr int GeometrySettleMs = 120;
    static constexpr int FrameReportMs = 1000;

    Watcher(QWindow *window, const QString &name);
    ~Watcher() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    const QString &name() const { return m_name; }
    int shows() const { return m_shows; }
    int hides() const { return m_hides; }

private:
    void connectWindow(QWindow *window);
    void connectQuickWindow(QWindow *window);
    void note(const QString &text);
    void onVisibleChanged(bool visible);
    void detectVisibilityLoop();
    void noteScreen(QScreen *screen);
    void scheduleGeometry();
    void logGeometry();
    void logFrameRate();

    QPointer<QWindow> m_window;
    QString m_name;
    QTimer m_geometryTimer;
    QTimer m_frameTimer;
    QList<qint64> m_changeTimes;
    QList<bool> m_changeAsked; // per change time: a user action came before it, or a script made it
    int m_userActions = 0;     // the user actions seen at the last change
    QStringList m_history;
    qint64 m_lastNoteMs = 0;
    qint64 m_lastLoopReportMs = 0;
    int m_shows = 0;
    int m_hides = 0;
    int m_frames = 0;
};

// The window flags as a short text: the window type by name (or "type=0x.."), then the hints set,
// joined with "|", for example "Popup|Frameless|OnTop|NoShadow".
QString windowFlagsText(Qt::WindowFlags flags);
