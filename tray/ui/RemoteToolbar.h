#pragma once
// One toolbar window of the shell's notification area, read from inside Explorer: the toolbar's
// messages write their answers into memory of the process that owns the window, so reading a button
// takes a handle on that process and a scratch buffer allocated there. Both are released together
// when the object goes. GUI thread only.
#include "common/windows/HandleOwner.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

class RemoteToolbar {
public:
    static constexpr size_t BufferSize = 4096;

    // Opens the owner of toolbar for reading and writing its memory and allocates the buffer there;
    // isOpen() says whether both worked.
    explicit RemoteToolbar(HWND toolbar);
    ~RemoteToolbar();
    RemoteToolbar(const RemoteToolbar &) = delete;
    RemoteToolbar &operator=(const RemoteToolbar &) = delete;

    bool isOpen() const { return m_buffer != 0; }
    HWND window() const { return m_toolbar; }
    // Sends the message with the remote buffer as its lParam.
    intptr_t sendWithBuffer(unsigned message, uintptr_t wParam) const;
    // Sends the message as it is.
    intptr_t send(unsigned message, uintptr_t wParam, intptr_t lParam) const;
    // True when all size bytes at address in the owner's memory arrived in out.
    bool read(uintptr_t address, void *out, size_t size) const;
    bool readBuffer(void *out, size_t size) const { return read(m_buffer, out, size); }

private:
    HWND m_toolbar;
    Vymora::HandleOwner m_process;
    uintptr_t m_buffer = 0;
};
