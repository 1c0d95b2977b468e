#pragma once
#include "tests/support/Ceiling.h"

#include <QByteArray>
#include <QTcpSocket>

#include <memory>

// Connected TCP sockets on 127.0.0.1 for link tests: `local` is the side under test, `peer` the
// remote end that the test reads from and writes to. Qt sockets need an application object, which
// ensureCoreApplication() creates once per test program.
struct LoopbackPair {
    std::unique_ptr<QTcpSocket> local;
    std::unique_ptr<QTcpSocket> peer;
};

void ensureCoreApplication();
LoopbackPair makeLoopbackPair();
// Reads exactly n bytes from the socket (shorter only when the time-out passes).
QByteArray readExactly(QTcpSocket &socket, qint64 n, int timeoutMs = kWaitCeilingMs);
// Makes the socket's next close reset the connection instead of closing it gracefully.
void resetOnClose(QTcpSocket &socket);
