// Opening the tray popup: the time from TrayPopup::open to the popup's first swapped frame, beside an
// empty QQuickWindow of the same size opened by a controller of its own the same way. Each benchmark
// opens its window 20 times and reports the median; the popup should stay within 4 times the empty
// window's median, and the two medians and their ratio are printed at the end.
// Run on an X server with the software scene graph, as the tray draws on a machine without Direct3D:
//   QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software build/release/bench/popup_open_bench
#include "tray/app/QmlLoading.h"
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"
#include "tray/diagnostics/DebugStore.h"
#include "tray/ui/NativeHelper.h"
#include "tray/ui/QmlEngineSetup.h"
#include "tray/ui/Skin.h"
#include "tray/ui/SkinChoice.h"
#include "tray/ui/SkinDefs.h"
#include "tray/ui/TrayPopup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int Openings = 20;
// A frame that has not come in this long means the window never drew: the run is reported failed.
constexpr int FrameTimeoutMs = 5000;

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One opening: closes the window, lets the close settle, then times open() to the next swapped frame
// in milliseconds; a negative value when no frame came.
double timeOneOpening(TrayPopup &popup, QQuickWindow *window)
{
    popup.close(TrayPopup::AppRequest);
    waitMs(50);
    std::atomic<qint64> swappedAt{-1};
    QElapsedTimer clock;
    QEventLoop loop;
    // Swaps happen on the render thread of a threaded loop: the time is taken there.
    const auto swapped = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            qint64 expected = -1;
            swappedAt.compare_exchange_strong(expected, clock.nsecsElapsed());
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    QTimer::singleShot(FrameTimeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    popup.open(TrayPopup::AppRequest);
    loop.exec();
    QObject::disconnect(swapped);
    const qint64 at = swappedAt.load();
    return at < 0 ? -1.0 : double(at) / 1e6;
}

double g_popupMedian = 0;
double g_emptyMedian = 0;

void runOpenings(benchmark::State &state, TrayPopup &popup, QQuickWindow *window, double &median)
{
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = timeOneOpening(popup, window);
        if (ms < 0) {
            state.SkipWithError("the window swapped no frame after opening");
            break;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    popup.close(TrayPopup::AppRequest);
    median = medianOf(times);
    state.counters["median_ms"] = median;
}

QQuickWindow *g_popupWindow = nullptr;
TrayPopup *g_emptyPopup = nullptr;
QQuickWindow *g_emptyWindow = nullptr;

void BM_PopupOpen(benchmark::State &state)
{
    if (!g_popupWindow) {
        state.SkipWithError("the popup window was not built");
        return;
    }
    runOpenings(state, NativeHelper::popup(), g_popupWindow, g_popupMedian);
}
BENCHMARK(BM_PopupOpen)->Iterations(Openings)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EmptyWindowOpen(benchmark::State &state)
{
    runOpenings(state, *g_emptyPopup, g_emptyWindow, g_emptyMedian);
}
BENCHMARK(BM_EmptyWindowOpen)->Iterations(Openings)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qputenv("QML_DISABLE_DISTANCEFIELD", "1");
    const SkinDefs::Definition *definition = SkinDefs::find(QStringLiteral("winui"));
    setSkinStyle(definition->style);
    Skin appSkin(*definition, Skin::app);
    Skin shellSkin(*definition, Skin::shell);

    Tray tray(settings());
    DebugStore debugStore;
    QQmlApplicationEngine engine;
    installSkinSelector(engine, appSkin.name());
    registerGlyphProvider(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &tray);
    engine.rootContext()->setContextProperty(QStringLiteral("debugStore"), &debugStore);
    engine.rootContext()->setContextProperty(QStringLiteral("skin"), &appSkin);
    buildSkinnedComponent(engine, QStringLiteral("Tray"), &shellSkin);
    // The popup asks for its size as it is built; the empty window gets the same one.
    waitMs(200);
    g_popupWindow = qobject_cast<QQuickWindow *>(NativeHelper::popup().window());
    const QSize size = g_popupWindow ? g_popupWindow->size() : QSize(360, 400);

    QQuickWindow empty;
    empty.setColor(Qt::black);
    TrayPopup emptyPopup;
    emptyPopup.attach(&empty);
    emptyPopup.resize(size.width(), size.height());
    g_emptyPopup = &emptyPopup;
    g_emptyWindow = &empty;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ratio = g_emptyMedian > 0 ? g_popupMedian / g_emptyMedian : 0;
    std::printf("popup %dx%d: median %.2f ms to the first frame; empty window: median %.2f ms; ratio %.2f "
                "(target: at most 4)\n",
                size.width(), size.height(), g_popupMedian, g_emptyMedian, ratio);
    return 0;
}
