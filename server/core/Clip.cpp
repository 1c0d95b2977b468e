#include "server/core/Clip.h"

#include "server/core/IBuffer.h"
#include "server/core/ServerConfig.h"

namespace Vymora {

namespace {

constexpr uint8_t kServerCutText = 3;

} // namespace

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
    buffer->writeU8(kServerCutText).writeU8(0).writeU16(0).writeU32(uint32_t(bytes.size()));
    buffer->writeRaw(bytes.constData(), int(bytes.size()));
    buffer->flush();
}

} // namespace Vymora
