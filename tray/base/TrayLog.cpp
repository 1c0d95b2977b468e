#include "tray/base/TrayLog.h"

#include "common/LogFolder.h"
#include "common/windows/CrashLine.h"
#include "common/windows/HandleOwner.h"
#include "winapi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

const char *levelLetter(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return "T";
    case LogLevel::Info: return "I";
    case LogLevel::Warning: return "W";
    case LogLevel::Error: return "E";
    }
    return "?";
}

bool standardErrorUsable()
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool hasArgument(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

void routeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogLevel level = LogLevel::Error;
    if (type == QtDebugMsg)
        level = LogLevel::Trace;
    else if (type == QtInfoMsg)
        level = LogLevel::Info;
    else if (type == QtWarningMsg)
        level = LogLevel::Warning;
    const char *category = context.category;
    if (!category || std::strcmp(category, "default") == 0)
        category = "qt";
    QString text = message;
    // QML warnings name their source; the position is what makes them findable.
    if (context.file && context.line >= 1 && std::strstr(context.file, "qml"))
        text += QStringLiteral(" [%1:%2]").arg(QString::fromUtf8(context.file)).arg(context.line);
    TrayLog::instance().write(level, category, text);
}

LONG WINAPI crashFilter(EXCEPTION_POINTERS *info)
{
    DWORD code = 0;
    uintptr_t address = 0;
    if (info && info->ExceptionRecord) {
        code = info->ExceptionRecord->ExceptionCode;
        address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    }
    TrayLog::instance().writeCrashRecord(code, address);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

LogLine::LogLine(LogLevel level, const char *category, bool enabled)
    : m_level(level), m_category(category)
{
    if (enabled)
        m_stream = new QTextStream(&m_text, QIODevice::WriteOnly);
}

// The stream writes into the text by address, so a moved record gets a stream of its own.
LogLine::LogLine(LogLine &&other) noexcept : m_level(other.m_level), m_category(other.m_category)
{
    if (!other.m_stream)
        return;
    other.m_stream->flush();
    m_text = std::move(other.m_text);
    delete other.m_stream;
    other.m_stream = nullptr;
    m_stream = new QTextStream(&m_text, QIODevice::WriteOnly | QIODevice::Append);
}

LogLine::~LogLine()
{
    if (!m_stream)
        return;
    m_stream->flush();
    TrayLog::instance().write(m_level, m_category, m_text);
    delete m_stream;
}

LogLine &LogLine::operator<<(const char *text)
{
    if (m_stream)
        *m_stream << text;
    return *this;
}

LogLine &LogLine::operator<<(const QString &text)
{
    if (m_stream)
        *m_stream << text;
    return *this;
}

LogLine &LogLine::operator<<(qint64 number)
{
    if (m_stream)
        *m_stream << number;
    return *this;
}

LogLine &LogLine::operator<<(int number)
{
    if (m_stream)
        *m_stream << number;
    return *this;
}

LogLine logTrace(const char *category)
{
    return LogLine(LogLevel::Trace, category, TrayLog::isVerbose());
}

LogLine logInfo(const char *category)
{
    return LogLine(LogLevel::Info, category, true);
}

LogLine logWarning(const char *category)
{
    return LogLine(LogLevel::Warning, category, true);
}

LogLine logError(const char *category)
{
    return LogLine(LogLevel::Error, category, true);
}

QString argValue(int argc, char **argv, const char *prefix, const QString &fallback)
{
    const size_t length = std::strlen(prefix);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, length) == 0)
            return QString::fromLocal8Bit(argv[i] + length);
    return fallback;
}

TrayLog::TrayLog() = default;
TrayLog::~TrayLog() = default;

TrayLog &TrayLog::instance()
{
    static TrayLog log;
    return log;
}

void TrayLog::init(int argc, char **argv)
{
    instance().start(argc, argv);
}

void TrayLog::flush()
{
    instance().closeFile();
}

void TrayLog::section(const char *title)
{
    logInfo("diag") << QStringLiteral("---- %1 ----").arg(QString::fromLatin1(title));
}

bool TrayLog::isVerbose()
{
    return instance().m_verbose;
}

bool TrayLog::isDiagnose()
{
    return instance().m_diagnose;
}

QString TrayLog::usage()
{
    return QStringLiteral(
        "  --verbose, -v      log the per-event categories (window and frame tracing)\n"
        "  --log-console      attach to the launching terminal and print there too\n"
        "  --log-file=PATH    write the log to PATH instead of the default location\n"
        "  --log-dir=DIR      keep logs in DIR instead of the default location\n"
        "  --no-log-file      do not write a log file\n"
        "  --diagnose         write the rendering capability report and exit\n");
}

void TrayLog::start(int argc, char **argv)
{
    if (m_initialised)
        return;
    m_initialised = true;
    m_clock.start();
    m_guiThread = QThread::currentThreadId();

    m_verbose = hasArgument(argc, argv, "--verbose") || hasArgument(argc, argv, "-v");
    m_diagnose = hasArgument(argc, argv, "--diagnose");
    const bool logConsole = hasArgument(argc, argv, "--log-console") || m_diagnose;
    m_verbose = m_verbose || m_diagnose;

    m_stderrUsable = standardErrorUsable();
    openConsole(logConsole);
    // A tray started without a console writes to the debugger as well, so its records are never lost.
    m_debuggerEcho = IsDebuggerPresent() || !m_stderrUsable;
    if (!hasArgument(argc, argv, "--no-log-file"))
        openFile(argValue(argc, argv, "--log-file=", QString()), argValue(argc, argv, "--log-dir=", QString()));

    qInstallMessageHandler(routeQtMessage);
    if (m_verbose && !qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES",
                "qt.rhi.*=true\nqt.scenegraph.*=true\nqt.qpa.backingstore=true\nqt.quick.dirty=false");
    SetUnhandledExceptionFilter(crashFilter);

    logInfo("diag") << "log started " << QDateTime::currentDateTime().toString(Qt::ISODate) << " pid="
                    << QString::number(QCoreApplication::applicationPid()) << " file="
                    << (m_file.isOpen() ? m_file.fileName() : QStringLiteral("(none)")) << " stderr="
                    << (m_stderrUsable ? "1" : "0") << " verbose=" << (m_verbose ? "1" : "0");
}

void TrayLog::openConsole(bool logConsole)
{
    if (!logConsole || m_stderrUsable)
        return;
    bool attached = false;
    if (!GetConsoleWindow())
        attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    if (GetConsoleWindow() || attached) {
        FILE *reopened = nullptr;
        freopen_s(&reopened, "CONOUT$", "w", stdout);
        freopen_s(&reopened, "CONOUT$", "w", stderr);
    }
    m_stderrUsable = standardErrorUsable();
}

void TrayLog::openFile(QString logFile, const QString &logDir)
{
    if (logFile.isEmpty()) {
        QDir folder(logDir.isEmpty() ? Vymora::logFolder() : logDir);
        if (!folder.mkpath(QStringLiteral(".")))
            return;
        pruneOldLogs(folder);
        logFile = folder.filePath(QStringLiteral("tray-%1-%2.log")
                                      .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
                                      .arg(QCoreApplication::applicationPid()));
    }
    m_file.setFileName(logFile);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    m_fileStream.setDevice(&m_file);
    const QString nativePath = QDir::toNativeSeparators(logFile);
    m_crashFile = std::make_unique<Vymora::HandleOwner>(
        CreateFileW(reinterpret_cast<LPCWSTR>(nativePath.utf16()), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Keeps the 12 newest older logs, so the folder holds 13 with the one about to be made.
void TrayLog::pruneOldLogs(const QDir &dir)
{
    const QFileInfoList logs =
        dir.entryInfoList({QStringLiteral("tray-*.log")}, QDir::Files | QDir::Hidden, QDir::Time);
    for (int i = 12; i < logs.size(); ++i)
        QFile::remove(logs[i].absoluteFilePath());
}

// "[<seconds>] <level letter> <category padded to 9><* off the GUI thread> ", built without allocating
// so that the crash record shares it.
void TrayLog::appendPrefix(Vymora::CrashLine &line, LogLevel level, const char *category) const
{
    const qint64 nanoseconds = m_clock.isValid() ? m_clock.nsecsElapsed() : 0;
    const qint64 milliseconds = (nanoseconds + 500000) / 1000000;
    const bool offGuiThread = m_guiThread && m_guiThread != QThread::currentThreadId();
    line.text("[").decimal(milliseconds / 1000, 5).text(".").zeroPadded(quint64(milliseconds % 1000), 3);
    line.text("] ").text(levelLetter(level)).text(" ");
    const size_t categoryStart = line.size();
    line.text(category ? category : "?");
    while (line.size() < categoryStart + 9)
        line.text(" ");
    line.text(offGuiThread ? "* " : "  ");
}

QString TrayLog::format(LogLevel level, const char *category, const QString &text) const
{
    Vymora::CrashLine prefix;
    appendPrefix(prefix, level, category);
    return QString::fromUtf8(prefix.str(), qsizetype(prefix.size())) + text;
}

void TrayLog::write(LogLevel level, const char *category, const QString &text)
{
    if (level == LogLevel::Trace && !m_verbose)
        return;
    const QString line = format(level, category, text);
    QMutexLocker lock(&m_mutex);
    // After the crash record the file takes nothing more, as if closed; the crash path cannot close it.
    if (m_file.isOpen() && !m_crashed.load()) {
        m_fileStream << line << "\n";
        m_fileStream.flush();
    }
    if (m_stderrUsable) {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (m_debuggerEcho) {
        const QString echoed = line + QLatin1Char('\n');
        OutputDebugStringW(reinterpret_cast<LPCWSTR>(echoed.utf16()));
    }
}

void TrayLog::closeFile()
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        return;
    m_fileStream.flush();
    m_fileStream.setDevice(nullptr);
    m_file.close();
}

void TrayLog::writeCrashRecord(quint32 code, quintptr address)
{
    m_crashed.store(true);
    Vymora::CrashLine line;
    appendPrefix(line, LogLevel::Error, "crash");
    line.text("unhandled exception 0x").hex(code, 8).text(" at ").hex(address).text(" (");
    if (!line.moduleOffset(reinterpret_cast<const void *>(address)))
        line.text("?");
    line.text(")");
    // The file holds everything written before: each record is flushed as it is written.
    if (m_file.isOpen() && m_crashFile)
        line.writeTo(m_crashFile->get());
    if (m_stderrUsable)
        line.writeTo(GetStdHandle(STD_ERROR_HANDLE));
    if (m_debuggerEcho)
        line.writeToDebugger();
}
