/*
 * Parses pipe-separated diagnostic lines into a list of events, a list of trace lines and one
 * capture state, and renders these as text for the window, the clipboard and an export. The record
 * and update slots store what they parse, then emit a signal so that bound properties read again;
 * the getters for events go through currentEvent, which follows m_eventIndex. While m_latestMode
 * is on, a new event moves that index to the end; stepping back turns the mode off, and reaching
 * the last event turns it on again. Screens are sorted by id as they are stored, so the lines and
 * ids built from them come out in that order.
 */
#include "tray/diagnostics/DebugStore.h"

#include "tray/ui/ShellActions.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>

#include <algorithm>

namespace {

using DebugScreen = DebugStore::DebugScreen;
using DebugEvent = DebugStore::DebugEvent;

// screenOf reads values 0 to 13 without a bounds check, so a shorter record must be turned away
// before it is called.
constexpr int minScreenValues = 14;
// Four leading fields and at least one of text; recordDisplayTrace indexes the first four
// directly.
constexpr int minTraceFields = 5;
// The header fields of an event line. It is also the index of the first screen record, which
// follows them directly.
constexpr int minEventFields = 4;
constexpr int captureInfoFields = 6;

// Local time of day without the date, so entries from different days can only be told apart by
// their order.
QString clockText(int64_t msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("h:mm:ss.zzz"));
}

// Nothing but "1" counts as set: "true", "01" and an absent value all read as false.
bool flag(const QString &text)
{
    return text == QLatin1String("1");
}

// The optional values of a screen record: absent ones keep their zero.
QString valueAt(const QStringList &values, int index)
{
    return index < values.size() ? values[index] : QString();
}

// The caller must have checked for minScreenValues entries. A number that does not parse becomes 0
// rather than rejecting the record, which is why the lines built later treat 0 as unknown in
// several places.
DebugScreen screenOf(const QStringList &values)
{
    DebugScreen s;
    s.id = values[0].toUInt();
    s.altId = values[1].toUInt();
    s.width = values[2].toInt();
    s.height = values[3].toInt();
    s.widthPt = values[4].toInt();
    s.heightPt = values[5].toInt();
    s.scale = values[6].toDouble();
    s.internal = flag(values[7]);
    s.main = flag(values[8]);
    s.reservedFlag1 = flag(values[9]);
    s.hidpi = flag(values[10]);
    s.mirroring = flag(values[11]);
    s.mirrorOf = values[12].toUInt();
    s.foundBy = values[13];
    // From here on a record may end early, so each value goes through valueAt, whose empty string
    // converts to 0 or false.
    s.kind = valueAt(values, 14).toUInt();
    s.reservedNumber = valueAt(values, 15).toUInt();
    s.reservedFlag2 = flag(valueAt(values, 16));
    s.refreshHz = valueAt(values, 17).toDouble();
    s.x = valueAt(values, 18).toInt();
    s.y = valueAt(values, 19).toInt();
    s.identity = valueAt(values, 20);
    return s;
}

QString sizeLine(const char *axis, int32_t pixels, int32_t points)
{
    return QStringLiteral("%1 %2 (%3 pt)").arg(QLatin1String(axis)).arg(pixels).arg(points);
}

QString idLine(const DebugScreen &s)
{
    return QStringLiteral("id #%1 <%2>").arg(s.id).arg(s.altId);
}

QString positiveOrUnknown(double value, int decimals)
{
    return value > 0 ? QString::number(value, 'f', decimals) : QStringLiteral("???");
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Gives six lines, plus one for an identity and one for mirroring when they apply. For a main
// screen with id 3 and altId 7 that is also the captured one, the first line reads "id #3 <7>
// [cap] main".
QStringList screenLines(const DebugScreen &s, uint32_t capturedId)
{
    QString head = idLine(s);
    // A captured id of 0 stands for no capture, so a screen whose own id failed to parse to
    // anything but 0 is not marked.
    if (capturedId != 0 && s.id == capturedId)
        head += QStringLiteral(" [cap]");
    if (s.internal)
        head += QStringLiteral(" int");
    if (s.main)
        head += QStringLiteral(" main");
    QStringList lines{head,
                      QStringLiteral("found %1()").arg(s.foundBy.isEmpty() ? QStringLiteral("?") : s.foundBy),
                      sizeLine("w", s.width, s.widthPt),
                      sizeLine("h", s.height, s.heightPt),
                      QStringLiteral("hidpi %1").arg(positiveOrUnknown(s.scale, 1)),
                      QStringLiteral("hz %1 at %2,%3").arg(positiveOrUnknown(s.refreshHz, 2)).arg(s.x).arg(s.y)};
    if (!s.identity.isEmpty())
        lines << QStringLiteral("identity %1").arg(s.identity);
    // A screen that mirrors but names no other screen, with mirrorOf 0, is written as "self".
    if (s.mirroring)
        lines << QStringLiteral("mirrorof %1")
                     .arg(s.mirrorOf == 0 ? QStringLiteral("self") : QString::number(s.mirrorOf));
    return lines;
}

QStringList virtualScreenLines(const DebugEvent &event)
{
    // Takes the first match; as the screens are sorted, that is the one with the lowest id should
    // several have this kind.
    const auto virtualScreen = std::find_if(event.screens.begin(), event.screens.end(), [](const DebugScreen &s) {
        return s.kind == DebugStore::VirtualScreenKind;
    });
    if (virtualScreen == event.screens.end())
        return {};
    const DebugScreen &v = *virtualScreen;
    QStringList lines{idLine(v), QStringLiteral("mirroring %1").arg(yesNo(v.mirroring))};
    if (v.mirrorOf != 0 && v.mirrorOf != v.id)
        lines << QStringLiteral("mirrorof %1").arg(v.mirrorOf);
    // Collects the reverse relation, the screens that mirror the virtual one. If it has id 9 and
    // screens 2 and 5 have mirrorOf 9, the line becomes "mirroringto 2, 5".
    QStringList mirrors;
    for (const DebugScreen &s : event.screens)
        if (s.id != v.id && s.mirrorOf == v.id)
            mirrors << QString::number(s.id);
    if (!mirrors.isEmpty())
        lines << QStringLiteral("mirroringto %1").arg(mirrors.join(QStringLiteral(", ")));
    lines << sizeLine("w", v.width, v.widthPt) << sizeLine("h", v.height, v.heightPt)
          << QStringLiteral("hidpi %1").arg(yesNo(v.hidpi));
    return lines;
}

void appendIndented(QStringList &text, const QStringList &lines)
{
    for (const QString &line : lines)
        text << QStringLiteral("  ") + line;
}

QString rule()
{
    return QString(40, QLatin1Char('='));
}

} // namespace

DebugStore::DebugStore(QObject *parent) : QObject(parent) {}

// Null while nothing is stored, as the index starts at -1. The pointer leads into m_events and
// dangles once recordFromLine adds or erases an event, so callers use it at once and do not keep
// it.
const DebugStore::DebugEvent *DebugStore::currentEvent() const
{
    return m_eventIndex >= 0 && m_eventIndex < eventCount() ? &m_events[size_t(m_eventIndex)] : nullptr;
}

QString DebugStore::timestamp() const
{
    const DebugEvent *event = currentEvent();
    return event ? clockText(event->time) : QStringLiteral("--:--:--");
}

QString DebugStore::sourceFn() const
{
    const DebugEvent *event = currentEvent();
    return event ? event->sourceFn : QStringLiteral("--");
}

int DebugStore::screenCount() const
{
    const DebugEvent *event = currentEvent();
    return event ? int(event->screens.size()) : 0;
}

QVariantList DebugStore::allScreenLines() const
{
    QVariantList all;
    if (const DebugEvent *event = currentEvent())
        for (const DebugScreen &s : event->screens)
            all << QVariant(screenLines(s, event->capturedId));
    return all;
}

QStringList DebugStore::curVScreenLines() const
{
    const DebugEvent *event = currentEvent();
    return event ? virtualScreenLines(*event) : QStringList();
}

// Empty until a display or target id other than 0 has arrived. The state belongs to the store and
// not to an event, so stepping through the history leaves these lines alone.
QStringList DebugStore::captureLines() const
{
    if (m_displayId == 0 && m_targetId == 0)
        return {};
    QStringList lines{QStringLiteral("display #%1").arg(m_displayId), QStringLiteral("target #%1").arg(m_targetId),
                      QStringLiteral("stream %1").arg(m_stream),
                      QStringLiteral("scale %1").arg(QString::number(m_scale, 'f', 1))};
    // The surface size comes through updateCaptureSurface, separately from the other values, so it
    // may still be unknown here.
    if (m_surfaceWidth != 0 || m_surfaceHeight != 0)
        lines << QStringLiteral("surface %1x%2").arg(m_surfaceWidth).arg(m_surfaceHeight);
    lines << QStringLiteral("frames %1").arg(m_frames) << QStringLiteral("last %1").arg(m_last);
    return lines;
}

// The newest VisibleTraceLines lines, oldest first: of 40 stored lines, those from index 22 on.
// The lower bound of 0 keeps a shorter list whole.
QStringList DebugStore::displayTraceLines() const
{
    return m_traceLines.mid(std::max<qsizetype>(0, m_traceLines.size() - VisibleTraceLines));
}

// In the same order as allScreenLines, so position n in both lists means the same screen.
QVariantList DebugStore::screenIDs() const
{
    QVariantList ids;
    if (const DebugEvent *event = currentEvent())
        for (const DebugScreen &s : event->screens)
            ids << QVariant::fromValue(uint(s.id));
    return ids;
}

void DebugStore::stepBack()
{
    // Covers both the oldest event, index 0, and an empty store, index -1.
    if (m_eventIndex < 1)
        return;
    // Without this, the next event to arrive would pull the view back to the end.
    m_latestMode = false;
    --m_eventIndex;
    emit changed();
}

void DebugStore::stepFwd()
{
    // In an empty store both sides are -1, so this returns there too.
    if (m_eventIndex >= eventCount() - 1)
        return;
    ++m_eventIndex;
    // Stepping onto the last event resumes following new ones, just as goLatest does.
    m_latestMode = m_eventIndex == eventCount() - 1;
    emit changed();
}

void DebugStore::goLatest()
{
    if (m_events.empty())
        return;
    m_eventIndex = eventCount() - 1;
    m_latestMode = true;
    emit changed();
}

// Every event shows the store's capture state as it is now: the lines say what is, not what was.
QStringList DebugStore::eventText(int index) const
{
    // The index is not checked: copyEvent asks currentEvent first, and exportLines counts within
    // the list.
    const DebugEvent &event = m_events[size_t(index)];
    QStringList text{QStringLiteral("EVENT %1/%2").arg(index + 1).arg(eventCount()), clockText(event.time),
                     event.sourceFn, QStringLiteral("screens")};
    for (const DebugScreen &s : event.screens) {
        appendIndented(text, screenLines(s, event.capturedId));
        text << QString();
    }
    const QStringList virtualLines = virtualScreenLines(event);
    if (!virtualLines.isEmpty()) {
        text << QStringLiteral("virtual");
        appendIndented(text, virtualLines);
        text << QString();
    }
    const QStringList capture = captureLines();
    if (!capture.isEmpty()) {
        text << QStringLiteral("capture");
        appendIndented(text, capture);
    }
    return text;
}

void DebugStore::copyEvent() const
{
    if (!currentEvent())
        return;
    QGuiApplication::clipboard()->setText(eventText(m_eventIndex).join(QLatin1Char('\n')), QClipboard::Clipboard);
}

QStringList DebugStore::exportLines() const
{
    QStringList lines;
    // Each block ends in a rule line, which separates the transitions from the events and one
    // event from the next.
    if (!m_traceLines.isEmpty())
        lines << QStringLiteral("DISPLAY TRANSITIONS") << m_traceLines << QString() << rule();
    for (int i = 0; i < eventCount(); ++i)
        lines << eventText(i) << QString() << QString() << rule();
    lines << QStringLiteral("RESULT %1").arg(clockText(QDateTime::currentMSecsSinceEpoch()))
          << QStringLiteral("SERVER v%1").arg(QCoreApplication::applicationVersion());
    return lines;
}

void DebugStore::exportAllEvents()
{
    if (m_events.empty() && m_traceLines.isEmpty())
        return;
    const QString name = QStringLiteral("HalvorneLink_%1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    saveTextWithDialog(exportLines().join(QLatin1Char('\n')), name, QStringLiteral("Share Screen-Related Logs"));
}

void DebugStore::requestCapture(uint displayID)
{
    emit captureRequested(displayID);
}

void DebugStore::recordDisplayTrace(const QString &line)
{
    static const QLatin1String prefix("DISPLAY_TRACE:");
    if (!line.startsWith(prefix))
        return;
    // The fields are the time in milliseconds, an id, two values shown as a pair, and free text.
    // With 7, 2 and 3 after the time and "a|b" as the text, the stored line is the clock time
    // followed by "#7  2/3  a|b".
    const QStringList fields = line.mid(prefix.size()).split(QLatin1Char('|'));
    if (fields.size() < minTraceFields)
        return;
    // The text may itself contain "|", so everything from field 4 on is joined again. Passing all
    // the values to one arg call also keeps a "%1" inside the text from being taken for a
    // placeholder.
    m_traceLines << QStringLiteral("%1  #%2  %3/%4  %5")
                        .arg(clockText(fields[0].toLongLong()), fields[1], fields[2], fields[3],
                             fields.mid(4).join(QLatin1Char('|')));
    while (m_traceLines.size() > MaxTraceLines)
        m_traceLines.removeFirst();
    emit traceChanged();
}

void DebugStore::recordFromLine(const QString &line)
{
    static const QLatin1String prefix("DEBUG_EVENT:");
    if (!line.startsWith(prefix))
        return;
    // The order is source, time, number of screens, captured id, then one comma-separated record
    // per screen.
    const QStringList fields = line.mid(prefix.size()).split(QLatin1Char('|'));
    if (fields.size() < minEventFields)
        return;
    DebugEvent event;
    event.sourceFn = fields[0];
    event.time = fields[1].toLongLong();
    const int announced = fields[2].toInt();
    event.capturedId = fields[3].toUInt();
    // Bounded by the announced count and by the fields really present, so a count that is too high
    // cannot read past the end. A record that is too short is skipped, while the event is still
    // stored with the others.
    for (int i = 0; i < announced && minEventFields + i < fields.size(); ++i) {
        const QStringList values = fields[minEventFields + i].split(QLatin1Char(','));
        if (values.size() >= minScreenValues)
            event.screens.push_back(screenOf(values));
    }
    // Stable, so that records sharing an id stay in the order they were reported.
    std::stable_sort(event.screens.begin(), event.screens.end(),
                     [](const DebugScreen &a, const DebugScreen &b) { return a.id < b.id; });
    // The window keeps showing the event it showed, so its index follows it down when the oldest goes.
    if (eventCount() >= MaxDebugEvents) {
        m_events.erase(m_events.begin());
        // At 500 events, a view on index 10 goes to 9 and shows the same event. Index 0 has
        // nowhere to go: it stays, and shows the event that is now the oldest.
        if (m_eventIndex > 0)
            --m_eventIndex;
    }
    m_events.push_back(std::move(event));
    // The mode starts on, so the first event moves the index from -1 to 0. With the mode off,
    // changed is still needed below, because eventCount may have grown.
    if (m_latestMode)
        m_eventIndex = eventCount() - 1;
    emit changed();
}

void DebugStore::updateCaptureInfo(const QString &text)
{
    // The order is last, display id, target id, stream, scale, frames; further fields are ignored.
    // The surface size is left as it was.
    const QStringList fields = text.split(QLatin1Char('|'));
    if (fields.size() < captureInfoFields)
        return;
    m_last = fields[0];
    m_displayId = fields[1].toUInt();
    m_targetId = fields[2].toUInt();
    m_stream = fields[3];
    m_scale = fields[4].toDouble();
    m_frames = fields[5].toULongLong();
    emit changed();
}

void DebugStore::updateCaptureSurface(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char('|'));
    // For "1920x1080|frame=12|display=3" this sets the surface to 1920 by 1080, the frames to 12
    // and the display id to 3. Splitting gives at least one field even for empty text, so index 0
    // exists.
    const QStringList size = fields[0].split(QLatin1Char('x'));
    // Without an "x" the earlier size stays in place, and the named fields after it are still
    // read.
    if (size.size() >= 2) {
        m_surfaceWidth = size[0].toUInt();
        m_surfaceHeight = size[1].toUInt();
    }
    // The offsets 6 and 8 are the lengths of "frame=" and "display="; other names are passed over.
    for (const QString &field : fields.mid(1)) {
        if (field.startsWith(QLatin1String("frame=")))
            m_frames = field.mid(6).toULongLong();
        else if (field.startsWith(QLatin1String("display=")))
            m_displayId = field.mid(8).toUInt();
    }
    emit changed();
}
