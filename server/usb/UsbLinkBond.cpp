/*
 * Counts the calls in progress inside a session manager under one lock, so that teardown can
 * refuse new ones and wait out the rest.
 */
#include "server/usb/UsbLinkBond.h"

namespace Vymora {

UsbLinkBond::Use::Use(UsbLinkBond *bond) : bond_(bond)
{
    if (!bond_)
        return;
    std::lock_guard<std::mutex> hold(bond_->lock_);
    manager_ = bond_->manager_;
    if (manager_)
        ++bond_->users_;
}

UsbLinkBond::Use::~Use()
{
    // A Use that got no manager was never counted, and its bond may be null.
    if (!manager_)
        return;
    {
        std::lock_guard<std::mutex> hold(bond_->lock_);
        --bond_->users_;
    }
    bond_->unused_.notify_all();
}

void UsbLinkBond::setLink(UsbLink *link)
{
    std::lock_guard<std::mutex> hold(lock_);
    link_ = link;
}

void UsbLinkBond::releaseManager()
{
    std::lock_guard<std::mutex> hold(lock_);
    manager_ = nullptr;
}

void UsbLinkBond::waitUnused()
{
    std::unique_lock<std::mutex> hold(lock_);
    // Cleared under the lock Use counts under, so no new call can enter while the count falls.
    manager_ = nullptr;
    unused_.wait(hold, [&] { return users_ == 0; });
}

void UsbLinkBond::releaseLink()
{
    std::lock_guard<std::mutex> hold(lock_);
    link_ = nullptr;
}

} // namespace Vymora
