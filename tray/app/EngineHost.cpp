/*
 * Runs the server as a child process and talks to it over a local socket named after the tray's
 * process. start() listens first and then launches; lines from the socket become signals, while
 * lines from standard output go to the debug store or are echoed. A stop is asked for with a STOP
 * line, and a signal to the process takes its place when no socket is connected. Every end seen by
 * onFinished clears the socket and the process before it leads to a quit, a restart or a limited
 * relaunch.
 */
#include "tray/app/EngineHost.h"

#include "common/DisplayStateLine.h"
#include "tray/base/ConsoleLine.h"
#include "tray/diagnostics/DebugStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr int startWaitMs = 5000;
constexpr int relaunchDelayMs = 1000;
constexpr int maxRelaunches = 5;
constexpr qint64 stableRunMs = 10000;
constexpr int stopWaitMs = 3000;
constexpr int terminateWaitMs = 2000;

int toInt(const QString &text)
{
    return text.toInt(); // a field that is no number reads as 0
}

QString fromBase64Utf8(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1()));
}

// Empty fields are kept, so two blanks in a row shift the fields behind them instead of being
// taken as one separator.
QStringList splitFields(const QString &line)
{
    return line.split(QRegularExpression(QStringLiteral("[ \t]")), Qt::KeepEmptyParts);
}

// Echoes the server's bytes as they came, with no trip through QString that would replace invalid
// UTF-8.
void echoRaw(const QByteArray &bytes)
{
    const QByteArray line = bytes + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

EngineHost::EngineHost(QObject *parent) : QObject(parent) {}

EngineHost::~EngineHost()
{
    shutdown();
}

QString EngineHost::serverFileName()
{
    // The suffix must be a string literal, possibly an empty one, since it is joined to the name
    // at compile time.
    return QStringLiteral("VymoraServer" VYMORA_EXE_SUFFIX);
}

void EngineHost::setArgumentProvider(ArgumentProvider provider)
{
    m_argumentProvider = std::move(provider);
}

// A process that is still starting counts as running, so a second start() meanwhile does nothing.
bool EngineHost::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void EngineHost::start()
{
    if (isRunning())
        return;
    // The uptime counts from here, so it includes the wait for the launch; armRelaunch reads it to
    // tell a stable run from a short one.
    m_uptime.restart();
    m_ipcName = QStringLiteral("Vymora%1").arg(QCoreApplication::applicationPid());
    // The socket must be listening before the server is launched, as the server is given its name
    // and may connect at once.
    if (!listen())
        return;

    // An unfinished line of an earlier run is never routed, nor glued to this run's first line.
    m_stdoutLines.clear();
    m_signalled = false;
    m_process = new QProcess(this);
    emit starting();
    connect(m_process, &QProcess::finished, this, &EngineHost::onFinished);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &EngineHost::onStdout);
    connect(m_process, &QProcess::readyReadStandardError, this, &EngineHost::onStderr);

    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + serverFileName();
    if (!QFileInfo::exists(path)) {
        printConsoleError(QStringLiteral("[tray] server binary not found at: ") + path);
        // QProcess sends no finished signal for a process that never started, so both failure
        // paths clean up and emit stopped() themselves.
        dropProcess();
        emit stopped();
        return;
    }
    const QStringList arguments = m_argumentProvider ? m_argumentProvider(m_ipcName) : QStringList();
    m_process->start(path, arguments, QIODevice::ReadWrite);
    if (m_process->waitForStarted(startWaitMs)) {
        printConsoleLine(QStringLiteral("[tray] started server"));
        return;
    }
    printConsoleError(QStringLiteral("[tray] failed to start server: ") + m_process->errorString());
    dropProcess();
    emit stopped();
}

bool EngineHost::listen()
{
    // Clears a socket file that a crashed process may have left under this name, which would make
    // listen() fail on Unix.
    QLocalServer::removeServer(m_ipcName);
    if (m_ipcServer) {
        m_ipcServer->close();
        m_ipcServer->deleteLater();
    }
    m_ipcServer = new QLocalServer(this);
    if (!m_ipcServer->listen(m_ipcName)) {
        printConsoleError(QStringLiteral("[tray] failed to create IPC socket: ") + m_ipcServer->errorString());
        return false;
    }
    connect(m_ipcServer, &QLocalServer::newConnection, this, &EngineHost::onNewConnection);
    return true;
}

// A process that is gone or never started: its late signals must not reach this host any more.
void EngineHost::dropProcess()
{
    if (!m_process)
        return;
    // Disconnected first and deleted later, because onFinished calls this from within the
    // process's own signal.
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
}

void EngineHost::stop()
{
    if (!isRunning())
        return;
    if (!sendLine(QStringLiteral("STOP")))
        endProcess(m_process, false);
}

// Only asks the running server to end; onFinished sees the pending flag and starts the next one
// once the old process is gone.
void EngineHost::restart()
{
    if (!isRunning()) {
        start();
        return;
    }
    m_restartPending = true;
    if (!sendLine(QStringLiteral("STOP")))
        endProcess(m_process, false);
}

void EngineHost::quit(bool force)
{
    // Set before anything else, so that a relaunch already waiting on its timer finds it and
    // starts nothing.
    m_quitting = true;
    if (!isRunning()) {
        emit quitReady();
        return;
    }
    if (force || !sendLine(QStringLiteral("STOP")))
        endProcess(m_process, false);
    // A server that never answers must not hold the tray for ever: the timers die with the process.
    QProcess *process = m_process;
    // An unanswered STOP leads to terminate after 3 seconds and to kill after 5. With the process
    // as their context, the timers are dropped when it is deleted.
    QTimer::singleShot(stopWaitMs, process, [this, process] { endProcess(process, false); });
    QTimer::singleShot(stopWaitMs + terminateWaitMs, process, [this, process] { endProcess(process, true); });
}

// The timers of a quit belong to their process, which is the current one as long as they can fire.
void EngineHost::endProcess(QProcess *process, bool kill)
{
    // The flag only changes how onFinished words the end; it has no say in whether the server is
    // relaunched.
    if (process == m_process)
        m_signalled = true;
    if (kill)
        process->kill();
    else
        process->terminate();
}

// The blocking way out, used by the destructor: it waits up to 3 seconds after STOP, 2 after
// terminate and 2 after kill, so 7 at worst. A second call finds nothing left to do.
void EngineHost::shutdown()
{
    if (m_process) {
        // With its signals cut, onFinished can't run during the waits below, so nothing is
        // relaunched and the process can be deleted right here.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            sendLine(QStringLiteral("STOP"));
            if (!m_process->waitForFinished(stopWaitMs)) {
                m_process->terminate();
                if (!m_process->waitForFinished(terminateWaitMs)) {
                    m_process->kill();
                    m_process->waitForFinished(terminateWaitMs);
                }
            }
        }
        delete m_process;
        m_process = nullptr;
    }
    if (m_ipcServer) {
        m_ipcServer->close();
        delete m_ipcServer;
        m_ipcServer = nullptr;
    }
    if (!m_ipcName.isEmpty()) {
        QLocalServer::removeServer(m_ipcName);
        m_ipcName.clear();
    }
}

void EngineHost::send(const QString &line)
{
    sendLine(line);
}

// False means that no server is connected and nothing was sent; stop(), restart() and quit() then
// end the process by signal.
bool EngineHost::sendLine(const QString &line)
{
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return false;
    m_socket->write(line.toUtf8() + '\n');
    // Pushes the line out now, since shutdown() goes straight into a blocking wait in which no
    // event loop would send it.
    m_socket->flush();
    return true;
}

void EngineHost::onNewConnection()
{
    QLocalSocket *incoming = m_ipcServer ? m_ipcServer->nextPendingConnection() : nullptr;
    if (!incoming)
        return;
    // One connection at a time: a further one is turned away and the first stays in use.
    if (m_socket) {
        incoming->disconnectFromServer();
        incoming->deleteLater();
        return;
    }
    m_socket = incoming;
    // Half a line left by an earlier connection must not be joined to the first line of this one.
    m_ipcLines.clear();
    connect(incoming, &QLocalSocket::readyRead, this, &EngineHost::onReadyRead);
    connect(incoming, &QLocalSocket::disconnected, this, [this] {
        printConsoleLine(QStringLiteral("[tray] disconnected server"));
        m_socket = nullptr;
    });
    // Bytes that arrived before readyRead was connected raise no new signal, so they are read
    // here.
    onReadyRead();
}

void EngineHost::onReadyRead()
{
    if (!m_socket)
        return;
    m_ipcLines.append(m_socket->readAll());
    QByteArray line;
    // A line's handling may drop the connection.
    while (m_socket && m_ipcLines.nextLine(line))
        handleLine(QString::fromUtf8(line.trimmed()));
    reportDropped(m_ipcLines);
}

void EngineHost::onStdout()
{
    if (!m_process)
        return;
    m_stdoutLines.append(m_process->readAllStandardOutput());
    QByteArray raw;
    while (m_stdoutLines.nextLine(raw))
        routeStdoutLine(raw);
    reportDropped(m_stdoutLines);
}

// Prints one message for each dropped line, and taking the count keeps it from being reported
// again.
void EngineHost::reportDropped(LineBuffer &lines)
{
    for (int dropped = lines.takeDropped(); dropped > 0; --dropped)
        printConsoleError(QStringLiteral("[tray] server line longer than %1 bytes dropped").arg(maxLineBytes));
}

void EngineHost::routeStdoutLine(const QByteArray &raw)
{
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(QLatin1String("DEBUG_EVENT:"))) {
        if (m_debugStore)
            m_debugStore->recordFromLine(line);
        return;
    }
    // Unlike the other marked lines, a trace is both recorded and echoed: this branch has no
    // return.
    if (line.startsWith(QLatin1String("DISPLAY_TRACE:"))) {
        if (m_debugStore)
            m_debugStore->recordDisplayTrace(line);
    } else if (line.startsWith(QLatin1String("CAPTURE_INFO:"))) {
        // The 13 and the 16 further down are the lengths of the prefixes, colon included, and must
        // change with them.
        if (m_debugStore)
            m_debugStore->updateCaptureInfo(line.mid(13));
        return;
    } else if (line.startsWith(QLatin1String("CAPTURE_SURFACE:"))) {
        if (m_debugStore)
            m_debugStore->updateCaptureSurface(line.mid(16));
        return;
    }
    echoRaw(raw);
}

void EngineHost::onStderr()
{
    if (!m_process)
        return;
    const QByteArray bytes = m_process->readAllStandardError();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    noteDroppedReports(bytes);
}

// The server tells each client debug report it had to drop on its standard error, not on the socket
// the tray has left unread.
void EngineHost::noteDroppedReports(const QByteArray &bytes)
{
    const QByteArray words(Vymora::kDebugReportDroppedWords);
    const QByteArray seen = m_stderrTail + bytes;
    for (qsizetype at = seen.indexOf(words); at >= 0; at = seen.indexOf(words, at + words.size()))
        emit clientDebugDropped();
    // Keeps one byte less than the words are long: enough to find them when they are split between
    // two reads, too little to hold them whole and count them twice.
    m_stderrTail = seen.right(words.size() - 1);
}

// The socket is not deleted here, as it is a child of the server object and goes with it.
void EngineHost::closeIpc()
{
    if (m_socket) {
        m_socket->disconnectFromServer();
        m_socket = nullptr;
    }
    if (m_ipcServer) {
        m_ipcServer->close();
        m_ipcServer->deleteLater();
        m_ipcServer = nullptr;
    }
    if (!m_ipcName.isEmpty())
        QLocalServer::removeServer(m_ipcName);
}

void EngineHost::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A server the tray ended by a signal did not crash, whatever the system says of its end.
    const QString how = exitStatus != QProcess::CrashExit ? QStringLiteral(" exited")
        : m_signalled                                     ? QStringLiteral(" ended by the tray")
                                                          : QStringLiteral(" crashed");
    printConsoleLine(QStringLiteral("[host] stopped[%1]%2").arg(exitCode).arg(how));
    // Socket and process are cleared before any signal goes out, so a slot or the restart below
    // may call start() and find a clean state.
    closeIpc();
    dropProcess();
    // A quit wins over a pending restart, and stopped() is not emitted for it.
    if (m_quitting) {
        emit quitReady();
        return;
    }
    emit stopped();
    if (m_restartPending) {
        // Cleared before start(), or the end of the next server would count as a restart too.
        m_restartPending = false;
        start();
        return;
    }
    armRelaunch(exitCode, exitStatus);
}

// A clean exit with code 0 is left alone. A server that keeps dying after 2 seconds is started
// again five times and then no more; one that ran for 12 seconds before failing begins again at 1
// of 5.
void EngineHost::armRelaunch(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitCode == 0 && exitStatus == QProcess::NormalExit)
        return;
    if (m_uptime.isValid() && m_uptime.elapsed() >= stableRunMs)
        m_relaunchCount = 0;
    if (m_relaunchCount >= maxRelaunches)
        return;
    ++m_relaunchCount;
    printConsoleLine(QStringLiteral("[host] abnormal exit, relaunching (%1/%2)").arg(m_relaunchCount).arg(maxRelaunches));
    QTimer::singleShot(relaunchDelayMs, this, [this] {
        // In the second that has passed, someone may have started a server or asked to quit.
        if (!m_process && !m_quitting)
            start();
    });
}

// Whole-word lines must match exactly, and a line that nothing here knows is ignored without a
// message.
void EngineHost::handleLine(const QString &line)
{
    if (line.startsWith(QLatin1String("STARTED\t"))) {
        handleStarted(line);
    } else if (line == QLatin1String("CAP_NEEDED")) {
        emit capNeeded();
    } else if (line == QLatin1String("CAP_WAITING")) {
        emit capWaiting();
    } else if (line == QLatin1String("CAP_GRANTED")) {
        emit capGranted();
    } else if (line == QLatin1String("NETWORK_DONE")) {
        emit networkDone();
    } else if (!handleFieldLine(line)) {
        if (line.startsWith(QLatin1String("DEBUG_EVENT:")) && m_debugStore)
            m_debugStore->recordFromLine(line);
        else if (line.startsWith(QLatin1String("DISPLAY_TRACE:")) && m_debugStore)
            m_debugStore->recordDisplayTrace(line);
    }
}

void EngineHost::handleStarted(const QString &line)
{
    const QStringList fields = line.mid(8).split(QLatin1Char('\t'));
    if (fields.size() < 5) {
        printConsoleError(QStringLiteral("[tray] malformed STARTED line: ") + line);
        return;
    }
    // The last two fields change places: the fourth is the flag, which the signal carries last,
    // and the fifth is text.
    emit started(fields[0], toInt(fields[1]), fields[2], fields[4], toInt(fields[3]) != 0);
}

// The lines whose word is followed by a blank and fields; false when the line is none of them.
bool EngineHost::handleFieldLine(const QString &line)
{
    struct Rule {
        const char *prefix;
        std::function<void(const QString &rest)> emitter;
    };
    // Not static, because two of the emitters hold a reference to this call's line. The blank that
    // ends each prefix keeps a word from matching a longer one.
    const Rule rules[] = {
        {"BEACON_IP ", [this](const QString &rest) { emit beaconIP(rest); }},
        {"BEACON_SUPPORTED ", [this](const QString &rest) { emit beaconSupportedChanged(toInt(rest) != 0); }},
        {"CLIENT_CONNECTED ", [this](const QString &rest) { emit clientCountChanged(toInt(rest)); }},
        {"CLIENT_DISCONNECTED ", [this](const QString &rest) { emit clientCountChanged(toInt(rest)); }},
        {"CLIENT_BACKLIGHT ", [this](const QString &rest) { emit clientBacklight(toInt(rest)); }},
        {"CLIENT_WARMTH ", [this](const QString &rest) { emit clientWarmth(toInt(rest)); }},
        {"CLIENT_ORIENTATION ", [this](const QString &rest) { emit clientOrientation(toInt(rest) != 0); }},
        {"CLIENT_DEBUG_BEAM ", [this](const QString &rest) { emit clientDebugBeam(fromBase64Utf8(rest)); }},
        {"PORT_CONFLICT ", [this](const QString &rest) { emit portConflict(toInt(rest)); }},
        {"DISPLAY_STATE ", [this, &line](const QString &) { handleDisplayState(line); }},
        {"USB_STATE ", [this, &line](const QString &) { handleUsbState(line); }},
    };
    for (const Rule &rule : rules) {
        const QLatin1String prefix(rule.prefix);
        if (line.startsWith(prefix)) {
            rule.emitter(line.mid(prefix.size()));
            return true;
        }
    }
    return false;
}

void EngineHost::handleDisplayState(const QString &line)
{
    Vymora::DisplayStateLine s;
    // The parser gets the whole line, its first word included; a line it refuses changes nothing.
    if (!Vymora::parseDisplayStateLine(line, s))
        return;
    emit displayState(s.enabled, s.width, s.height, s.hidpi, s.mirror, s.support, s.scale, s.standin, s.mirrorHeld,
                      s.requestID, s.settled);
}

void EngineHost::handleUsbState(const QString &line)
{
    const QStringList parts = splitFields(line);
    // The word itself is part 0, so the message is part 7. Parts 4 to 6 must be there but are not
    // read.
    if (parts.size() < 8)
        return;
    // A lone "-" stands for no message, as an empty last field would be lost when the line is
    // trimmed.
    const QString message = parts[7] == QLatin1String("-") ? QString() : fromBase64Utf8(parts[7]);
    emit usbState(toInt(parts[1]), toInt(parts[2]), toInt(parts[3]) != 0, message);
}
