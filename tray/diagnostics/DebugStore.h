#pragma once
// The display trace store behind the debug window ("debugStore"). Until the debug window exists it
// keeps what it is given, as given.
#include <QObject>
#include <QStringList>

class DebugStore : public QObject
{
    Q_OBJECT

public:
    explicit DebugStore(QObject *parent = nullptr);

    void recordDisplayTrace(const QString &line);
    void recordFromLine(const QString &line);
    void updateCaptureInfo(const QString &text);
    void updateCaptureSurface(const QString &text);

    QStringList displayTraces() const { return m_displayTraces; }
    QStringList events() const { return m_events; }
    QString captureInfo() const { return m_captureInfo; }
    QString captureSurface() const { return m_captureSurface; }

signals:
    void changed();
    // The user picked a display to capture (0 automatic, else a display index).
    void captureRequested(uint displayID);

private:
    QStringList m_displayTraces;
    QStringList m_events;
    QString m_captureInfo;
    QString m_captureSurface;
};
