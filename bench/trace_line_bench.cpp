// A "DISPLAY_TRACE:" line reaching the tray: DebugStore::recordDisplayTrace with the debug window
// loaded, hidden as it is nearly always, and shown. Servers print these lines in bursts, so each one
// should cost a small fraction of a millisecond; while the window is hidden it should cost no more
// than with no window at all.
//   QT_QPA_PLATFORM=offscreen build/release/bench/trace_line_bench
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"
#include "tray/diagnostics/DebugStore.h"
#include "tray/ui/QmlEngineSetup.h"
#include "tray/ui/Skin.h"
#include "tray/ui/SkinChoice.h"
#include "tray/ui/SkinDefs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

DebugStore *g_store = nullptr;
QQuickWindow *g_window = nullptr;

void recordLines(benchmark::State &state)
{
    qint64 id = 0;
    for (auto _ : state) {
        g_store->recordDisplayTrace(
            QStringLiteral("DISPLAY_TRACE:1700000000000|%1|server|desired|origin=tray,w=1584 h=1184").arg(++id));
        QCoreApplication::processEvents();
    }
}

void BM_TraceLineNoWindow(benchmark::State &state)
{
    DebugStore store;
    DebugStore *kept = g_store;
    g_store = &store;
    recordLines(state);
    g_store = kept;
}
BENCHMARK(BM_TraceLineNoWindow)->Unit(benchmark::kMicrosecond);

void BM_TraceLineWindowHidden(benchmark::State &state)
{
    g_window->hide();
    recordLines(state);
}
BENCHMARK(BM_TraceLineWindowHidden)->Unit(benchmark::kMicrosecond);

void BM_TraceLineWindowShown(benchmark::State &state)
{
    g_window->show();
    recordLines(state);
    g_window->hide();
}
BENCHMARK(BM_TraceLineWindowShown)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qputenv("QML_DISABLE_DISTANCEFIELD", "1");
    const SkinDefs::Definition *definition = SkinDefs::find(QStringLiteral("winui"));
    setSkinStyle(definition->style);
    Skin appSkin(*definition, Skin::app);

    Tray tray(settings());
    DebugStore debugStore;
    g_store = &debugStore;
    QQmlApplicationEngine engine;
    installSkinSelector(engine, appSkin.name());
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &tray);
    engine.rootContext()->setContextProperty(QStringLiteral("debugStore"), &debugStore);
    engine.rootContext()->setContextProperty(QStringLiteral("skin"), &appSkin);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Debug.qml")));
    g_window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!g_window) {
        std::fprintf(stderr, "the debug window was not built\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
