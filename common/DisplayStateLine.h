#pragma once
// The "DISPLAY_STATE" line from the server to the tray, laid out in this one place: the server's tray IPC
// host writes it, the tray's server host reads it and the tray's stage plays it. Header only, so that the
// tray takes the layout without linking the server.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace Vymora {

// The fields in line order (field 1 is enabled). The defaults are what a reader takes for a field the
// line leaves off its end.
struct DisplayStateLine {
    bool enabled = false;
    int width = 0;
    int height = 0;
    bool hidpi = false;
    bool mirror = false;
    quint32 virtualTargetId = 0;
    int support = -1;
    int scale = -1;
    bool standin = false;
    bool mirrorHeld = false;
    qulonglong requestID = 0;
    bool settled = true;
    quint32 primaryTargetId = 0;
};

// The server sends all of them; fields 14 to 21 are fixed at what Windows leaves in the display state.
constexpr int DisplayStateFieldCount = 21;

// The line with its first `count` fields, decimal, single blanks between.
inline QString formatDisplayStateLine(const DisplayStateLine &s, int count = DisplayStateFieldCount)
{
    const auto flag = [](bool on) { return QString::number(on ? 1 : 0); };
    const QStringList fields = {
        flag(s.enabled), QString::number(s.width), QString::number(s.height), flag(s.hidpi), flag(s.mirror),
        QString::number(s.virtualTargetId), QString::number(s.support), QString::number(s.scale), flag(s.standin),
        flag(s.mirrorHeld), QString::number(s.requestID), flag(s.settled), QString::number(s.primaryTargetId),
        QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
        QString::number(0.0, 'f', 2), QString::number(0.0, 'f', 2), QStringLiteral("none"), QStringLiteral("none"),
    };
    return QStringLiteral("DISPLAY_STATE ") + fields.mid(0, count).join(QLatin1Char(' '));
}

// Reads a whole line split at blanks and tabs, empty parts kept; false (and `out` untouched) when it has
// fewer than five fields. A field that is no number reads as 0.
inline bool parseDisplayStateLine(const QString &line, DisplayStateLine &out)
{
    const QStringList parts = line.split(QRegularExpression(QStringLiteral("[ \t]")), Qt::KeepEmptyParts);
    if (parts.size() < 6)
        return false;
    const auto has = [&parts](int i) { return i < parts.size(); };
    const auto number = [&](int i, int absent) { return has(i) ? parts[i].toInt() : absent; };
    const auto flag = [&](int i, bool absent) { return has(i) ? parts[i].toInt() != 0 : absent; };
    const auto target = [&](int i) { return has(i) ? parts[i].toUInt() : 0u; };
    out = {flag(1, false), number(2, 0),  number(3, 0),      flag(4, false),
           flag(5, false), target(6),     number(7, -1),     number(8, -1),
           flag(9, false), flag(10, false), has(11) ? parts[11].toULongLong() : 0, flag(12, true),
           target(13)};
    return true;
}

} // namespace Vymora
