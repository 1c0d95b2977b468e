#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

namespace Vymora {

// Lets the tablet's app find this PC: while running, sends "VYMORA:1:<label>:<address>:<port>:<kind>"
// to every IPv4 broadcast address on UDP port 5899 every 2000 ms, and in answer to a "VYMORA_SCAN"
// datagram. Scans are answered at most once per 250 ms: a scan inside that window is answered at its
// end, and further scans in the same window add nothing, so the beacon cannot be used to multiply
// traffic. Lives on the main thread.
class Beacon : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ip READ ip NOTIFY ipChanged)
    Q_PROPERTY(QString hostname READ hostname CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(bool supported READ supported NOTIFY supportedChanged)

public:
    static constexpr quint16 udpPort = 5899;
    static constexpr int periodMs = 2000;
    static constexpr int scanWindowMs = 250;

    explicit Beacon(quint16 port, QObject *parent = nullptr);
    ~Beacon() override;

    void start();
    void stop();
    void broadcast();

    QString ip() const { return ip_; }
    QString hostname() const { return hostname_; }
    QString kind() const { return kind_; }
    bool supported() const { return supported_; }
    bool isRunning() const { return running_; }

signals:
    void ipChanged(QString ip);
    void supportedChanged(bool supported);

private slots:
    void onBeacon();
    void onReadyRead();

private:
    void answerScan();

    QUdpSocket *socket_;
    QTimer *timer_;
    QTimer *scanTimer_;
    QElapsedTimer lastScanAnswer_;
    quint16 port_;
    QString hostname_;
    QString kind_;
    QString ip_;
    bool running_ = false;
    bool supported_ = true;
};

} // namespace Vymora
