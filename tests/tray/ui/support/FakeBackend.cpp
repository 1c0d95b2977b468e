#include "tests/tray/ui/support/FakeBackend.h"

#include <QWindow>

FakeBackend::FakeBackend(QObject *parent) : QQmlPropertyMap(this, parent)
{
    const std::pair<const char *, QVariant> quiet[] = {
        {"portConflictShow", false},      {"conflictProcessName", QString()}, {"conflictProcessUser", QString()},
        {"conflictIsSameUser", true},     {"conflictIsVymora", false},        {"conflictPort", 0},
        {"conflictKillFailed", false},    {"conflictKillSuccess", false},     {"portConflictLoading", false},
        {"conflictKillCommand", QString()}, {"usbNoticeShow", false},         {"usbNoticeFailed", false},
        {"usbNoticeCommand", QString()},  {"debugShow", false},
    };
    for (const auto &[name, value] : quiet)
        insert(QString::fromLatin1(name), value);
}

void FakeBackend::placeWindow(QObject *window, int x, int y, int w, int h)
{
    if (auto *target = qobject_cast<QWindow *>(window); target && w > 0 && h > 0)
        target->setGeometry(x, y, w, h);
}
