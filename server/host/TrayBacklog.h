#pragma once
#include <QtGlobal>

#include <deque>

namespace Vymora {

// What the tray has yet to take of the lines written to its socket, told apart by who the lines come
// from: the server's own lines (its state), a client's (its settings, its debug reports), or the
// client count that clients' connections and disconnections change. The socket only says how many bytes it still holds; the lines leave it in the order they
// were written, so the held bytes are the last ones written, and their origins follow from the order.
class TrayBacklog {
public:
    enum class Origin { Server, Client, Count };

    // bytes more were written to the socket, after everything before them.
    void wrote(qint64 bytes, Origin origin);
    // The socket holds held bytes of what was written: the rest has left it. True when some left
    // since the last call.
    bool settle(qint64 held);
    // Bytes of origin's lines the socket still holds.
    qint64 unread(Origin origin) const { return unread_[index(origin)]; }

private:
    struct Run {
        Origin origin;
        qint64 bytes;
    };

    static int index(Origin origin) { return static_cast<int>(origin); }

    // Consecutive lines of one origin share a run; the oldest run is first.
    std::deque<Run> runs_;
    qint64 total_ = 0;
    qint64 unread_[3] = {0, 0, 0};
};

} // namespace Vymora
