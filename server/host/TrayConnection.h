#pragma once
#include <QString>

class QLocalSocket;
class QObject;

namespace Vymora {

// Connects to the tray's local server: 10 tries of at most 500 ms each, 200 ms apart. Null, after
// "[host] failed connecting to tray", when none succeeds; the server then runs on alone.
QLocalSocket *connectToTray(const QString &serverName, QObject *parent);

} // namespace Vymora
