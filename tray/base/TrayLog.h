#pragma once
// The tray program's one log: a call names a level and a category word and returns a LogLine; the
// caller streams text into it and the record is written once, when the LogLine ends, to the log file,
// standard error and the debugger output. Any thread may log; records written off the GUI thread
// are marked "*".
#include <QElapsedTimer>
#include <QFile>
#include <QRecursiveMutex>
#include <QString>
#include <QTextStream>

#include <atomic>
#include <memory>

class QDir;
namespace Vymora {
class CrashLine;
class HandleOwner;
} // namespace Vymora

enum class LogLevel { Trace = 0, Info = 1, Warning = 2, Error = 3 };

// One record under construction. A filtered record (Trace while verbose is off) has no stream, so
// callers that build a record from pieces test stream() once and skip the formatting.
class LogLine
{
public:
    LogLine(LogLevel level, const char *category, bool enabled);
    LogLine(LogLine &&other) noexcept;
    LogLine(const LogLine &) = delete;
    LogLine &operator=(const LogLine &) = delete;
    LogLine &operator=(LogLine &&) = delete;
    ~LogLine();

    QTextStream *stream() const { return m_stream; }
    LogLine &operator<<(const char *text);
    LogLine &operator<<(const QString &text);
    LogLine &operator<<(qint64 number);
    LogLine &operator<<(int number);

private:
    LogLevel m_level;
    const char *m_category; // never copied: callers pass string literals
    QString m_text;
    QTextStream *m_stream = nullptr;
};

LogLine logTrace(const char *category);
LogLine logInfo(const char *category);
LogLine logWarning(const char *category);
LogLine logError(const char *category);

// The text after prefix in the first argument from index 1 that begins with it (byte for byte),
// from the local 8-bit encoding; fallback when none does.
QString argValue(int argc, char **argv, const char *prefix, const QString &fallback);

class TrayLog
{
public:
    static TrayLog &instance();

    // Reads the logging options, opens the destinations, routes Qt's messages here and installs the
    // crash filter. Only the first call acts; it runs on the GUI thread before anything else.
    static void init(int argc, char **argv);
    // Closes the log file for good; later records reach standard error and the debugger only.
    static void flush();
    static void section(const char *title);
    static bool isVerbose();
    static bool isDiagnose();
    static QString usage();

    void write(LogLevel level, const char *category, const QString &text);
    // Under the log's lock: flushes and closes the log file when it is open.
    void closeFile();
    // The crash record of the exception `code` at `address`, written to every destination on the
    // crashing thread: no allocation and no lock, since the crash may have struck inside the allocator
    // or while another thread held the log's lock. Later records no longer reach the file.
    void writeCrashRecord(quint32 code, quintptr address);

private:
    TrayLog();
    ~TrayLog();
    void start(int argc, char **argv);
    void openConsole(bool logConsole);
    void openFile(QString logFile, const QString &logDir);
    QString format(LogLevel level, const char *category, const QString &text) const;
    void appendPrefix(Vymora::CrashLine &line, LogLevel level, const char *category) const;
    static void pruneOldLogs(const QDir &dir);

    QRecursiveMutex m_mutex;
    QFile m_file;
    // A second, append-only handle to the log file, for the crash record; open as long as the logger.
    std::unique_ptr<Vymora::HandleOwner> m_crashFile;
    std::atomic<bool> m_crashed{false};
    QTextStream m_fileStream;
    QElapsedTimer m_clock;
    Qt::HANDLE m_guiThread = nullptr;
    bool m_stderrUsable = false;
    bool m_debuggerEcho = false;
    bool m_verbose = false;
    bool m_diagnose = false;
    bool m_initialised = false;
};
