#pragma once
// Shared set-up of the audit tests: one offscreen GUI application and one verbose tray log per test
// program, and the small QML scenes under "qrc:/qml/" the tests audit.
#include <QStringList>

#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

void startAuditTestProcess();
// The log's records so far, and the file they are in.
QStringList auditLogRecords();
QString auditLogPath();
// The "audit" records after the first mark records of the log, each as its level letter, a blank and
// its text: "W 01-menu-open overflow x3".
QStringList auditTextsSince(int mark);
// A loaded scene: its window goes before the engine that made it.
struct Scene {
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickWindow *get() const { return window.get(); }
    QQuickWindow *operator->() const { return window.get(); }
};

// The scene "qrc:/qml/<name>.qml", whose root is a Window; a null window (and a test failure) when
// it does not load.
Scene loadScene(const QString &name);
