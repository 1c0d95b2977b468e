#pragma once
// One tray per user: the first copy listens on a local socket of a fixed name, and a later copy that
// finds it answering hands over with "SHOW" and ends, so starting the tray again brings up the one
// that runs. The same socket lets a command line drive the running copy: "QUIT" (answered
// "QUITTING") and "DISPLAY <action>" (answered "OK"), one UTF-8 line each. GUI thread only.
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class InstanceGuard : public QObject
{
    Q_OBJECT

public:
    // The socket's name, shared by the guard and its clients.
    static const QString name;

    explicit InstanceGuard(QObject *parent = nullptr);
    ~InstanceGuard() override;

    // False when another copy runs: it has been told "SHOW" and this one should end with 0. True
    // otherwise, also when the name could not be listened on: this copy then runs on unreachable.
    bool claim();
    // True while this copy listens on the name: it is the one copy the machine-wide undo at start-up
    // belongs to.
    bool holdsName() const;

signals:
    void showRequested();
    void quitRequested();
    void displayActionRequested(QString action);

private:
    bool handOver();
    void listen();
    void onNewConnection();
    // Acts on every whole line waiting; a partial one waits for more. The client closes the
    // connection, never the guard.
    void serveClient(QLocalSocket *socket);
    void serveLine(QLocalSocket *socket, const QString &line);

    QLocalServer *m_server = nullptr;
};
