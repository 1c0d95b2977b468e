#pragma once
// The tray's hold on the server program: starts it from the tray's own folder with the arguments the
// settings give, keeps the first IPC connection it makes back, turns every event line into a signal,
// routes its standard output, relaunches it after abnormal exits, and stops it. GUI thread only.
#include "common/DebugReport.h"
#include "tray/app/LineBuffer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>

#include <functional>

class DebugStore;
class QLocalServer;
class QLocalSocket;

class EngineHost : public QObject
{
    Q_OBJECT

public:
    using ArgumentProvider = std::function<QStringList(const QString &ipcName)>;

    explicit EngineHost(QObject *parent = nullptr);
    ~EngineHost() override;

    // The server program's file name beside the tray.
    static QString serverFileName();

    void setArgumentProvider(ArgumentProvider provider);
    void setDebugStore(DebugStore *store) { m_debugStore = store; }

    void start();
    // Asks the server to stop; a server that cannot be asked (not connected) is terminated.
    void stop();
    // Stops the server and starts it again once it has gone; starts at once when none runs.
    void restart();
    // The tray is quitting: quitReady follows once no server process is left. A forced quit, or one
    // whose "STOP" cannot be sent, terminates at once; a server that outlasts 3000 ms is terminated,
    // and killed 2000 ms later.
    void quit(bool force);
    // After the event loop: "STOP", 3000 ms, terminate, 2000 ms, kill; then nothing is left.
    void shutdown();

    bool isRunning() const;
    // One command line to the server; dropped unless the IPC connection is up.
    void send(const QString &line);
    // Parses one event line as read from the IPC connection and emits its signal.
    void handleLine(const QString &line);

signals:
    void starting();
    void stopped();
    void quitReady();
    void started(QString ip, int port, QString hostname, QString kind, bool beaconSupported);
    void beaconIP(QString ip);
    void beaconSupportedChanged(bool supported);
    void portConflict(int port);
    void clientCountChanged(int count);
    void clientBacklight(int level);
    void clientWarmth(int warmth);
    void clientOrientation(bool portrait);
    void clientDebugBeam(QString content);
    // The server dropped a client debug report, newer than any it passed on before.
    void clientDebugDropped();
    void capNeeded();
    void capWaiting();
    void capGranted();
    void networkDone();
    void displayState(bool enabled, int w, int h, bool hidpi, bool mirror, int support, int scale, bool standin,
                      bool mirrorHeld, qulonglong requestID, bool settled);
    void usbState(int stage, int fault, bool remediable, QString message);

private:
    bool sendLine(const QString &line);
    bool listen();
    void onNewConnection();
    void onReadyRead();
    void onStdout();
    void onStderr();
    void noteDroppedReports(const QByteArray &bytes);
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void dropProcess();
    void closeIpc();
    void armRelaunch(int exitCode, QProcess::ExitStatus exitStatus);
    void routeStdoutLine(const QByteArray &raw);
    void reportDropped(LineBuffer &lines);
    bool handleFieldLine(const QString &line);
    void handleDisplayState(const QString &line);
    void handleUsbState(const QString &line);
    void handleStarted(const QString &line);

    QProcess *m_process = nullptr;
    QLocalServer *m_ipcServer = nullptr;
    QPointer<QLocalSocket> m_socket;
    QString m_ipcName;
    QElapsedTimer m_uptime;
    // The server caps the lines it reads from us at this length; its own lines are held to the same.
    static constexpr qsizetype maxLineBytes = 64 * 1024;
    LineBuffer m_stdoutLines{maxLineBytes};
    // Client debug reports come on lines of their own bound.
    LineBuffer m_ipcLines{maxLineBytes, QByteArray(Vymora::kDebugReportLineWord),
                          qsizetype(Vymora::kMostDebugReportLineBytes)};
    // The end of the server's standard error read so far, as long as the words of a dropped report
    // less one: those words may come split over two reads.
    QByteArray m_stderrTail;
    DebugStore *m_debugStore = nullptr;
    ArgumentProvider m_argumentProvider;
    int m_relaunchCount = 0;
    bool m_restartPending = false;
    bool m_quitting = false;
    // The tray itself sent the running server a signal to end it: its end by a signal is no crash.
    bool m_signalled = false;

    void endProcess(QProcess *process, bool kill);
};
