#pragma once
// The tray's display request on the wire: one "DISPLAY" line to the server.
#include <QString>

class EngineHost;

// The origin word travels as URL-safe Base64 without padding, so it never holds a blank. The line is
// dropped while no server is connected.
QString displayCommand(bool enabled, int w, int h, bool hidpi, bool mirror, int scale, qulonglong requestID,
                       const QString &origin);
void buildDisplayCommand(EngineHost &engineHost, bool enabled, int w, int h, bool hidpi, bool mirror, int scale,
                         qulonglong requestID, const QString &origin);
