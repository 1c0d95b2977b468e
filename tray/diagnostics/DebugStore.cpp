#include "tray/diagnostics/DebugStore.h"

DebugStore::DebugStore(QObject *parent) : QObject(parent) {}

void DebugStore::recordDisplayTrace(const QString &line)
{
    m_displayTraces.append(line);
    emit changed();
}

void DebugStore::recordFromLine(const QString &line)
{
    m_events.append(line);
    emit changed();
}

void DebugStore::updateCaptureInfo(const QString &text)
{
    m_captureInfo = text;
    emit changed();
}

void DebugStore::updateCaptureSurface(const QString &text)
{
    m_captureSurface = text;
    emit changed();
}
