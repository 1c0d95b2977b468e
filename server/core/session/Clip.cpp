#include "server/core/session/Clip.h"

#include "server/base/IBuffer.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/session/RfbWire.h"

namespace Vymora {

Clip::Clip(IBuffer *buffer, QObject *parent) : QObject(parent), buffer(buffer)
{
    connect(this, &Clip::onSend, this, &Clip::whenSend, Qt::DirectConnection);
}

QByteArray Clip::encodeText(const QString &text)
{
    if (serverConfig().ownProtocol)
        return text.toUtf8();
    QByteArray bytes;
    const QList<uint> codePoints = text.toUcs4();
    bytes.reserve(codePoints.size());
    for (uint c : codePoints)
        bytes.append(c <= 0xFF ? char(c) : '?');
    return bytes;
}

QString Clip::decodeText(const QByteArray &bytes)
{
    return serverConfig().ownProtocol ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

void Clip::whenSend(QString text)
{
    if (!buffer)
        return;
    const QByteArray bytes = encodeText(text);
    buffer->writeU8(ServerMessage::ServerCutText).writeU8(0).writeU16(0);
    writeLengthPrefixed(*buffer, bytes.constData(), int(bytes.size()));
    buffer->flush();
}

} // namespace Vymora
