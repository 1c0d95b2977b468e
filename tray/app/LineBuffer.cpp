#include "tray/app/LineBuffer.h"

LineBuffer::LineBuffer(qsizetype maxLineBytes, const QByteArray &longWord, qsizetype maxLongLineBytes)
    : m_max(maxLineBytes), m_longWord(longWord), m_longMax(maxLongLineBytes)
{
}

qsizetype LineBuffer::limitAt(qsizetype from) const
{
    const bool isLong = !m_longWord.isEmpty() &&
                        QByteArrayView(m_bytes).sliced(from).startsWith(QByteArrayView(m_longWord));
    return isLong ? m_longMax : m_max;
}

void LineBuffer::append(const QByteArray &bytes)
{
    // The lines taken go once per read, not once per line: a burst of short lines costs one move.
    m_bytes.remove(0, m_offset);
    m_offset = 0;
    qsizetype from = 0;
    if (m_discarding) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0)
            return;
        m_discarding = false;
        from = end + 1;
    }
    m_bytes.append(bytes.constData() + from, bytes.size() - from);
    const qsizetype unfinished = m_bytes.lastIndexOf('\n') + 1;
    if (m_bytes.size() - unfinished <= limitAt(unfinished))
        return;
    m_bytes.truncate(unfinished);
    m_discarding = true;
    ++m_dropped;
}

bool LineBuffer::nextLine(QByteArray &line)
{
    for (;;) {
        const qsizetype end = m_bytes.indexOf('\n', m_offset);
        if (end < 0)
            return false;
        const qsizetype start = m_offset;
        m_offset = end + 1;
        if (end - start > limitAt(start)) {
            ++m_dropped;
            continue;
        }
        line = m_bytes.mid(start, end - start);
        return true;
    }
}

int LineBuffer::takeDropped()
{
    const int dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}

void LineBuffer::clear()
{
    m_bytes.clear();
    m_offset = 0;
    m_discarding = false;
    m_dropped = 0;
}
