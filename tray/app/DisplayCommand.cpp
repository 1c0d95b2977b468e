/*
 * Builds the display request as one line of blank-separated fields and hands it to the engine
 * host, which adds the newline.
 */
#include "tray/app/DisplayCommand.h"

#include "tray/app/EngineHost.h"

QString displayCommand(bool enabled, int w, int h, bool hidpi, bool mirror, int scale, qulonglong requestID,
                       const QString &origin)
{
    const QByteArray encoded = origin.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Flags go out as 0 or 1: true, 1920, 1080, true, false, 2, 7 and "tray" give "DISPLAY 1 1920
    // 1080 1 0 2 7 dHJheQ".
    return QStringLiteral("DISPLAY %1 %2 %3 %4 %5 %6 %7 %8")
        .arg(int(enabled))
        .arg(w)
        .arg(h)
        .arg(int(hidpi))
        .arg(int(mirror))
        .arg(scale)
        .arg(requestID)
        .arg(QString::fromLatin1(encoded));
}

void buildDisplayCommand(EngineHost &engineHost, bool enabled, int w, int h, bool hidpi, bool mirror, int scale,
                         qulonglong requestID, const QString &origin)
{
    engineHost.send(displayCommand(enabled, w, h, hidpi, mirror, scale, requestID, origin));
}
