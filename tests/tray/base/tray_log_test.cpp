#include "tray/base/TrayLog.h"

#include "tests/support/Emulation.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The logger is process-wide and starts once, so every case runs in a child process of its own.
struct Child {
    QTemporaryDir folder;
    QString logPath = folder.filePath(QStringLiteral("tray.log"));
    std::vector<QByteArray> storage;
    std::vector<char *> argv;

    explicit Child(std::initializer_list<const char *> options)
    {
        storage.emplace_back("Vymora");
        storage.emplace_back(QByteArray("--log-file=") + logPath.toLocal8Bit());
        for (const char *option : options)
            storage.emplace_back(option);
        for (QByteArray &bytes : storage)
            argv.push_back(bytes.data());
        argv.push_back(nullptr);
    }

    void init() { TrayLog::init(int(argv.size() - 1), argv.data()); }

    QStringList records() const
    {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    bool hasRecord(const QRegularExpression &pattern) const
    {
        for (const QString &record : records())
            if (pattern.match(record).hasMatch())
                return true;
        return false;
    }
};

[[noreturn]] void finish(bool ok, const char *what)
{
    if (!ok)
        std::fprintf(stderr, "FAILED: %s\n", what);
    std::_Exit(ok ? 0 : 1);
}

const QRegularExpression recordShape(QStringLiteral("^\\[ *\\d+\\.\\d{3}\\] [TIWE] \\S+ *[ *] "));

TEST(TrayLog, RecordsHaveTheirShapeAndPaddedCategories)
{
    EXPECT_EXIT(
        {
            Child child({});
            child.init();
            logInfo("tray") << "plain " << 42;
            logWarning(nullptr) << "no category";
            logError("categorywordthatislong") << "long";
            TrayLog::section("build");
            TrayLog::flush();
            const QStringList records = child.records();
            bool ok = records.size() == 5;
            for (const QString &record : records)
                ok = ok && recordShape.match(record).hasMatch();
            // The file's path may hold spaces, as the program's own folder does.
            ok = ok && records[0].contains(QRegularExpression(QStringLiteral(
                           "I diag       log started \\S+ pid=\\d+ file=.+tray\\.log stderr=\\d verbose=0$")));
            ok = ok && records[1].endsWith(QStringLiteral("] I tray       plain 42"));
            ok = ok && records[2].endsWith(QStringLiteral("] W ?          no category"));
            ok = ok && records[3].endsWith(QStringLiteral("] E categorywordthatislong  long"));
            ok = ok && records[4].endsWith(QStringLiteral("] I diag       ---- build ----"));
            finish(ok, qPrintable(records.join(QLatin1Char('|'))));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TrayLog, TraceRecordsAndQtDebugMessagesOnlyWhenVerbose)
{
    struct Case {
        const char *option;
        bool written;
    };
    for (const Case c : {Case{"--login", false}, Case{"-v", true}, Case{"--verbose", true},
                         Case{"--diagnose", true}}) {
        EXPECT_EXIT(
            {
                Child child({c.option});
                child.init();
                LogLine line = logTrace("tray");
                const bool streamed = line.stream() != nullptr;
                line << "traced";
                { LogLine done(std::move(line)); }
                qDebug("a qt debug message");
                TrayLog::flush();
                const bool traced = child.hasRecord(QRegularExpression(QStringLiteral("\\] T tray       traced$")));
                const bool debug =
                    child.hasRecord(QRegularExpression(QStringLiteral("\\] T qt         a qt debug message$")));
                finish(streamed == c.written && traced == c.written && debug == c.written, c.option);
            },
            ::testing::ExitedWithCode(0), "")
            << c.option;
    }
}

TEST(TrayLog, ARecordFromAnotherThreadIsMarked)
{
    EXPECT_EXIT(
        {
            Child child({});
            child.init();
            std::thread([] { logInfo("tray") << "from a worker"; }).join();
            logInfo("tray") << "from the gui thread";
            TrayLog::flush();
            finish(child.hasRecord(QRegularExpression(QStringLiteral("\\] I tray     \\* from a worker$"))) &&
                       child.hasRecord(QRegularExpression(QStringLiteral("\\] I tray       from the gui thread$"))),
                   "thread marks");
        },
        ::testing::ExitedWithCode(0), "");
}

void qmlWarningCase()
{
    Child child({});
    child.init();
    int argc = 1;
    char name[] = "Vymora";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml\nQtObject {\n  Component.onCompleted: console.warn(\"from qml\")\n}\n",
                      QUrl(QStringLiteral("file:///vymora/qml/Warn.qml")));
    delete component.create();
    QMessageLogger("native.cpp", 7, nullptr).warning("not qml");
    TrayLog::flush();
    finish(child.hasRecord(QRegularExpression(
               QStringLiteral("\\] W \\S+ +from qml \\[file:///vymora/qml/Warn.qml:3\\]$"))) &&
               child.hasRecord(QRegularExpression(QStringLiteral("\\] W qt         not qml$"))),
           qPrintable(child.records().join(QLatin1Char('|'))));
}

TEST(TrayLog, AQmlWarningEndsInItsFileAndLine)
{
    SKIP_UNDER_EMULATION("the death test's child does not come through qemu-user");
    EXPECT_EXIT(qmlWarningCase(), ::testing::ExitedWithCode(0), "");
}

TEST(TrayLog, VerboseSetsTheRenderingRulesOnlyWhenAbsent)
{
    struct Case {
        const char *option;
        const char *before; // null: unset
        const char *after;
    };
    const Case cases[] = {
        {"--diagnose", nullptr, "qt.rhi.*=true\nqt.scenegraph.*=true\nqt.qpa.backingstore=true\nqt.quick.dirty=false"},
        {"-v", nullptr, "qt.rhi.*=true\nqt.scenegraph.*=true\nqt.qpa.backingstore=true\nqt.quick.dirty=false"},
        {"--diagnose", "qt.qpa.*=true", "qt.qpa.*=true"},
        {"--diagnose", "", ""},
        {"--log-console", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                if (c.before)
                    qputenv("QT_LOGGING_RULES", c.before);
                else
                    qunsetenv("QT_LOGGING_RULES");
                Child child({c.option});
                child.init();
                const bool ok = c.after ? qEnvironmentVariableIsSet("QT_LOGGING_RULES") &&
                                              qgetenv("QT_LOGGING_RULES") == QByteArray(c.after)
                                        : !qEnvironmentVariableIsSet("QT_LOGGING_RULES");
                finish(ok, qgetenv("QT_LOGGING_RULES").constData());
            },
            ::testing::ExitedWithCode(0), "")
            << c.option;
    }
}

TEST(TrayLog, AfterFlushRecordsNoLongerReachTheFile)
{
    EXPECT_EXIT(
        {
            Child child({});
            child.init();
            logInfo("tray") << "before";
            TrayLog::flush();
            logInfo("tray") << "after";
            finish(child.hasRecord(QRegularExpression(QStringLiteral("before$"))) &&
                       !child.hasRecord(QRegularExpression(QStringLiteral("after$"))),
                   "flush");
        },
        ::testing::ExitedWithCode(0), "");
}

// Fills the pipe to the brim and makes it standard error: the next write there blocks until the
// other end reads.
void blockStandardError(int pipeWriteEnd)
{
    const char filler[4096] = {};
    fcntl(pipeWriteEnd, F_SETFL, O_NONBLOCK);
    for (size_t chunk = sizeof filler; chunk > 0; chunk /= 2)
        while (write(pipeWriteEnd, filler, chunk) > 0) {
        }
    fcntl(pipeWriteEnd, F_SETFL, 0);
    dup2(pipeWriteEnd, 2);
}

std::string drain(int pipeReadEnd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeReadEnd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

// A worker stuck writing its record to standard error holds the log's lock; a crash on another
// thread must still leave its record, the last one, in the file without waiting for that lock.
void crashWhileTheLogIsHeldCase()
{
    const QRegularExpression stuck(QStringLiteral("\\] I tray     \\* stuck on standard error$"));
    const QRegularExpression crash(
        QStringLiteral("\\] E crash      unhandled exception 0xc0000005 at [0-9a-f]+ \\(.+\\)$"));
    int ends[2];
    if (pipe(ends) != 0)
        finish(false, "pipe");
    Child child({});
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        child.init();
        blockStandardError(ends[1]);
        std::thread([] { logInfo("tray") << "stuck on standard error"; }).detach();
        waitUntil([&] { return child.hasRecord(stuck); });
        raise(SIGSEGV);
        _exit(0);
    }
    close(ends[1]);
    const bool recorded = waitUntil([&] {
        const QStringList records = child.records();
        return !records.isEmpty() && crash.match(records.last()).hasMatch();
    });
    const std::string standardError = drain(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const QStringList records = child.records();
    finish(recorded && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && records.size() >= 2 &&
               stuck.match(records[records.size() - 2]).hasMatch() &&
               standardError.find("E crash      unhandled exception 0xc0000005") != std::string::npos,
           qPrintable(records.join(QLatin1Char('|'))));
}

TEST(TrayLog, ACrashWhileAnotherThreadHoldsTheLogStillLeavesItsRecord)
{
    SKIP_UNDER_EMULATION("the death test's child does not come through qemu-user");
    EXPECT_EXIT(crashWhileTheLogIsHeldCase(), ::testing::ExitedWithCode(0), "");
}

TEST(TrayLog, ArgValueTakesTheFirstMatchFromTheSecondArgument)
{
    char a0[] = "--gfx=zero", a1[] = "--gfx=", a2[] = "--gfx=warp", a3[] = "--GFX=raster";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EQ(argValue(4, argv, "--gfx=", QStringLiteral("auto")), QString());
    EXPECT_EQ(argValue(1, argv, "--gfx=", QStringLiteral("auto")), QStringLiteral("auto"));
    char *rest[] = {a0, a3, a2, nullptr};
    EXPECT_EQ(argValue(3, rest, "--gfx=", QStringLiteral("auto")), QStringLiteral("warp"));
}

} // namespace
