#pragma once
#include <QObject>
#include <QString>

namespace Vymora {

class IBuffer;

// Relays the PC's clipboard text to one client as ServerCutText. The session thread emits onSend;
// the connection is direct, so the message is written on that thread between two updates and never
// interleaves with an update's bytes. The buffer is the link's, borrowed.
class Clip : public QObject {
    Q_OBJECT
public:
    explicit Clip(IBuffer *buffer, QObject *parent = nullptr);

    // The bytes a client receives for a text: UTF-8 in the own client protocol, otherwise ISO-8859-1
    // with characters outside it as "?".
    static QByteArray encodeText(const QString &text);
    // The text a client's bytes stand for, in the same encoding per dialect.
    static QString decodeText(const QByteArray &bytes);

signals:
    void onSend(QString text);

public slots:
    void whenSend(QString text);

private:
    IBuffer *buffer;
};

} // namespace Vymora
