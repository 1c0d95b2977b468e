#pragma once
// What ties a USB session's link to its session manager, so that neither calls into the other after
// it is gone. The manager lets go when the session ends (the link then behaves as after abort); the
// link lets go when it is destroyed (the manager then drops the session's Data). A call from the
// link holds the bond in use, and a manager being destroyed waits for such calls to return. The
// manager also calls itself through a bond without a link from the pipe's callbacks.
#include <condition_variable>
#include <mutex>

namespace Vymora {

class UsbLink;
class UsbSessionManager;

class UsbLinkBond {
public:
    explicit UsbLinkBond(UsbSessionManager *manager) : manager_(manager) {}

    // One call from the link side into the manager; empty when the manager has let go.
    class Use {
    public:
        explicit Use(UsbLinkBond *bond);
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
        explicit operator bool() const { return manager_ != nullptr; }
        UsbSessionManager *operator->() const { return manager_; }

    private:
        UsbLinkBond *bond_;
        UsbSessionManager *manager_ = nullptr;
    };

    void setLink(UsbLink *link);
    // Manager side: forgets the manager; calls already in it go on.
    void releaseManager();
    // Manager side, before it is destroyed: waits until no call is in it.
    void waitUnused();
    // Link side, from its destructor.
    void releaseLink();
    // Runs f with the link under the bond's lock; false (without running it) when the link is gone.
    template <typename F>
    bool withLink(F f)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!link_)
            return false;
        f(link_);
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable unused_;
    UsbSessionManager *manager_;
    UsbLink *link_ = nullptr;
    int users_ = 0;
};

} // namespace Vymora
