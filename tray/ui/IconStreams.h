#pragma once
// The shell's stored list of notification icons: the binary value "IconStreams" under the user's
// TrayNotify key. A 20-byte header (header size 20, count at 12, records offset 20 at 16) is followed by
// count records of 1640 bytes; only the fields below are touched and every other byte is carried
// through. Explorer reads the value when it starts and writes it back when it stops, so a change
// lasts only when made while Explorer is down.
#include <QByteArray>
#include <QString>

class IconStreams {
public:
    static constexpr int HeaderSize = 20;
    static constexpr int RecordSize = 1640;
    // Offsets inside a record.
    static constexpr int PathOffset = 0;
    static constexpr int PathChars = 260;
    static constexpr int VisibilityOffset = 528;
    static constexpr int YearOffset = 532;
    static constexpr int MonthOffset = 534;
    static constexpr int UnsetOffset = 1064;
    static constexpr int AddedTimeOffset = 1096;
    static constexpr int PromotedTimeOffset = 1104;
    static constexpr int OrderOffset = 1636;
    // Visibility of an icon shown on the taskbar itself.
    static constexpr quint32 ShownOnTaskbar = 2;

    // The value; empty when it is missing, not binary, empty or unreadable.
    static QByteArray read();
    // Stores blob; false for an empty one or when the registry refuses.
    static bool write(const QByteArray &blob);
    // True for a blob of the known shape whose record for exePath is shown, at the front.
    static bool isPromoted(const QByteArray &blob, const QString &exePath);
    // The blob with exePath's record shown at the front (added when missing); empty when there is
    // nothing to write: already so, an unknown shape or a path too long (both logged).
    static QByteArray promote(const QByteArray &blob, const QString &exePath);
    // The first of count records whose decoded, expanded path equals key (native separators, lower
    // case); -1 when none does.
    static int findRecord(const char *records, int count, const QString &key);
    // Moves record front to the front of the shown icons: every other shown record steps back one.
    static void renumber(char *records, int count, int front);
    // The header checks: sizes, count and offset agree.
    static bool hasKnownShape(const QByteArray &blob);
};
