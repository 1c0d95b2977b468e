#pragma once
// The tray's in-memory store of display diagnostics ("debugStore" to the QML): the server's and the
// tray's display transitions, the screens the server reported at each display event, and the state
// of the capture. It keeps bounded histories, turns them into the lines the debug window shows, and
// copies or exports them as text. Lines that do not read are dropped without a word.
// Everything runs on the GUI thread.
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <vector>

class DebugStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int eventIndex READ eventIndex NOTIFY changed)
    Q_PROPERTY(int eventCount READ eventCount NOTIFY changed)
    Q_PROPERTY(bool latestMode READ latestMode NOTIFY changed)
    Q_PROPERTY(QString timestamp READ timestamp NOTIFY changed)
    Q_PROPERTY(QString sourceFn READ sourceFn NOTIFY changed)
    Q_PROPERTY(int screenCount READ screenCount NOTIFY changed)
    Q_PROPERTY(QVariantList allScreenLines READ allScreenLines NOTIFY changed)
    Q_PROPERTY(QStringList curVScreenLines READ curVScreenLines NOTIFY changed)
    Q_PROPERTY(QStringList captureLines READ captureLines NOTIFY changed)
    // Trace lines come in bursts: they have a signal of their own, so a line rebuilds no event's view.
    Q_PROPERTY(QStringList displayTraceLines READ displayTraceLines NOTIFY traceChanged)
    Q_PROPERTY(int visibleTraceLines READ visibleTraceLines CONSTANT)
    Q_PROPERTY(QVariantList screenIDs READ screenIDs NOTIFY changed)

public:
    static constexpr int MaxDebugEvents = 500;
    static constexpr int MaxTraceLines = 500;
    static constexpr int VisibleTraceLines = 18;
    // The kind the server gives the virtual display's screen.
    static constexpr uint32_t VirtualScreenKind = 505;

    // One screen as a display event reported it.
    struct DebugScreen {
        uint32_t id = 0;
        uint32_t altId = 0;
        uint32_t kind = 0;
        uint32_t reservedNumber = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t widthPt = 0;
        int32_t heightPt = 0;
        double scale = 0;
        double refreshHz = 0;
        int32_t x = 0;
        int32_t y = 0;
        QString identity;
        bool internal = false;
        bool main = false;
        bool reservedFlag1 = false;
        bool reservedFlag2 = false;
        bool hidpi = false;
        bool mirroring = false;
        uint32_t mirrorOf = 0;
        QString foundBy;
    };

    struct DebugEvent {
        int64_t time = 0; // milliseconds since the epoch
        QString sourceFn;
        std::vector<DebugScreen> screens; // by id, ascending
        uint32_t capturedId = 0;
    };

    explicit DebugStore(QObject *parent = nullptr);

    int eventIndex() const { return m_eventIndex; }
    int eventCount() const { return int(m_events.size()); }
    bool latestMode() const { return m_latestMode; }
    // The views below are built afresh on every read, from the current event.
    QString timestamp() const;
    QString sourceFn() const;
    int screenCount() const;
    QVariantList allScreenLines() const;
    QStringList curVScreenLines() const;
    QStringList captureLines() const;
    QStringList displayTraceLines() const;
    int visibleTraceLines() const { return VisibleTraceLines; }
    QVariantList screenIDs() const;

    Q_INVOKABLE void stepBack();
    Q_INVOKABLE void stepFwd();
    Q_INVOKABLE void goLatest();
    // The current event's text on the clipboard; nothing without an event.
    Q_INVOKABLE void copyEvent() const;
    // Every transition and event into a text file the user picks; nothing when nothing is stored.
    Q_INVOKABLE void exportAllEvents();
    Q_INVOKABLE void requestCapture(uint displayID);

    // The text exportAllEvents saves, as lines; the first, time-stamped by now.
    QStringList exportLines() const;

public slots:
    // A whole "DEBUG_EVENT:" line.
    void recordFromLine(const QString &line);
    // A whole "DISPLAY_TRACE:" line.
    void recordDisplayTrace(const QString &line);
    // The text after "CAPTURE_INFO:".
    void updateCaptureInfo(const QString &text);
    // The text after "CAPTURE_SURFACE:".
    void updateCaptureSurface(const QString &text);

signals:
    void changed();
    void traceChanged();
    // The user asked for a display to be captured.
    void captureRequested(uint displayID);

private:
    const DebugEvent *currentEvent() const;
    QStringList eventText(int index) const;

    std::vector<DebugEvent> m_events; // oldest first
    int m_eventIndex = -1;
    bool m_latestMode = true;
    QString m_last;
    uint32_t m_displayId = 0;
    uint32_t m_targetId = 0;
    QString m_stream;
    double m_scale = 0;
    uint64_t m_frames = 0;
    uint32_t m_surfaceWidth = 0;
    uint32_t m_surfaceHeight = 0;
    QStringList m_traceLines; // oldest first
};
