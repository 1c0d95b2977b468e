// A test-only window for the window black-box tests: the tray's graphics choice (--gfx=), then one QML
// window from a file, shown at the top left. Once the window has drawn a frame, its own grab goes to
// --grab=PATH and one line "ready <window id> <x> <y> <width> <height>" (device pixels) to standard
// output; the program then runs until standard input closes or it is asked to end.
#include "tray/base/TrayLog.h"
#include "tray/ui/GraphicsBackend.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void announce(QQuickWindow *window, const QString &grabPath)
{
    const QImage grabbed = window->grabWindow();
    if (!grabbed.save(grabPath))
        std::fprintf(stderr, "could not save the window's grab to %s\n", qPrintable(grabPath));
    const qreal ratio = window->devicePixelRatio();
    std::printf("ready %llu %d %d %d %d\n", static_cast<unsigned long long>(window->winId()),
                int(window->x() * ratio), int(window->y() * ratio), int(window->width() * ratio),
                int(window->height() * ratio));
    std::fflush(stdout);
}

// The first frame on screen is not the moment the compositor-less server shows it: a short wait lets
// the X server take the last of it. Frames may be reported from the render thread, several at once.
void announceAfterFirstFrame(QQuickWindow *window, const QString &grabPath)
{
    auto announced = std::make_shared<bool>(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, grabPath, announced] {
        if (*announced)
            return;
        *announced = true;
        QTimer::singleShot(300, window, [window, grabPath] { announce(window, grabPath); });
    });
}

} // namespace

int main(int argc, char **argv)
{
    TrayLog::init(argc, argv);
    GraphicsBackend::choose(argValue(argc, argv, "--gfx=", QStringLiteral("auto")));
    QGuiApplication app(argc, argv);
    GraphicsBackend::report();
    const QString qml = argValue(argc, argv, "--qml=", QString());
    const QString grabPath = argValue(argc, argv, "--grab=", QStringLiteral("window.png"));
    QQmlApplicationEngine engine;
    engine.load(QUrl::fromLocalFile(qml));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "no window in %s\n", qPrintable(qml));
        return 1;
    }
    announceAfterFirstFrame(window, grabPath);
    window->setPosition(0, 0);
    window->show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
