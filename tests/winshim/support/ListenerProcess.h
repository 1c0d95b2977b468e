#pragma once
// Another process holding a TCP port: a child of the test that listens on 127.0.0.1 (or ::1) and waits
// to be ended. Kept apart from winapi.h, whose names the Linux socket headers also define.

class ListenerProcess {
public:
    // port 0 takes a free one. Check ok() before use.
    explicit ListenerProcess(bool ipv6 = false, unsigned short port = 0);
    ~ListenerProcess();
    ListenerProcess(const ListenerProcess &) = delete;
    ListenerProcess &operator=(const ListenerProcess &) = delete;

    bool ok() const { return pid_ > 0 && port_ != 0; }
    int pid() const { return pid_; }
    unsigned short port() const { return port_; }
    // False once the process has ended (it is reaped then).
    bool running();
    // Ends the process and waits for it.
    void end();

private:
    int pid_ = -1;
    unsigned short port_ = 0;
    bool reaped_ = false;
};
