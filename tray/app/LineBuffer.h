#pragma once
// Splits the bytes of a stream into lines of a bounded length. A line that grows past the limit is
// dropped whole, up to its end, so a peer that never sends a line end cannot make the reader hold
// more than the limit and one read. Lines that begin with one given word may reach a limit of their
// own, so that one kind of long line does not raise the bound of all the others.
#include <QByteArray>

class LineBuffer
{
public:
    explicit LineBuffer(qsizetype maxLineBytes, const QByteArray &longWord = QByteArray(),
                        qsizetype maxLongLineBytes = 0);

    // Adds the bytes of one read.
    void append(const QByteArray &bytes);
    // The next whole line, without its "\n"; false when no whole line is left.
    bool nextLine(QByteArray &line);
    // How many lines were dropped since the last call.
    int takeDropped();
    void clear();

private:
    // The limit of the line that begins at from.
    qsizetype limitAt(qsizetype from) const;

    QByteArray m_bytes;
    qsizetype m_offset = 0; // where the lines not yet taken begin
    qsizetype m_max;
    QByteArray m_longWord;
    qsizetype m_longMax;
    bool m_discarding = false;
    int m_dropped = 0;
};
