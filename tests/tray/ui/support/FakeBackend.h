#pragma once
// A stand-in for the tray's `backend` in window tests: its properties are set by the test (they start
// at the values of a quiet tray), and every request a window makes is recorded by name instead of
// acting. Window placement is applied for real, so a window's size can be measured.
#include <QQmlPropertyMap>
#include <QRect>
#include <QStringList>
#include <QVariantList>

class FakeBackend : public QQmlPropertyMap {
    Q_OBJECT
public:
    explicit FakeBackend(QObject *parent = nullptr);

    // The requests so far, by method name, oldest first (placement aside).
    QStringList calls;
    // The rectangles of the last setDebugClickableRects.
    QVariantList clickableRects;
    // What roomFor answers.
    QRect room{0, 0, 1920, 1080};

    Q_INVOKABLE void styleAdv(QObject *) { calls << QStringLiteral("styleAdv"); }
    Q_INVOKABLE void styleDebug(QObject *) { calls << QStringLiteral("styleDebug"); }
    Q_INVOKABLE void dragWindow(QObject *) { calls << QStringLiteral("dragWindow"); }
    Q_INVOKABLE QRect roomFor(QObject *, int edge) { return room.adjusted(edge, edge, -edge, -edge); }
    Q_INVOKABLE void placeWindow(QObject *window, int x, int y, int w, int h);
    Q_INVOKABLE void setDebugClickableRects(QVariantList rects) { clickableRects = rects; }
    Q_INVOKABLE void killConflictingProcess() { calls << QStringLiteral("killConflictingProcess"); }
    Q_INVOKABLE void retryFromPortConflict() { calls << QStringLiteral("retryFromPortConflict"); }
    Q_INVOKABLE void confirmKillSuccess() { calls << QStringLiteral("confirmKillSuccess"); }
    Q_INVOKABLE void dismissPortConflict() { calls << QStringLiteral("dismissPortConflict"); }
    Q_INVOKABLE void dismissUsbNotice() { calls << QStringLiteral("dismissUsbNotice"); }

public slots:
    // For a test to hear a window's own signal among the requests.
    void heard() { calls << QStringLiteral("heard"); }
};
