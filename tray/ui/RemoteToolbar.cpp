#include "tray/ui/RemoteToolbar.h"

#include "winshim/include/winapi.h"

RemoteToolbar::RemoteToolbar(HWND toolbar) : m_toolbar(toolbar)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(toolbar, &owner);
    m_process.reset(owner ? OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, owner)
                          : nullptr);
    if (!m_process)
        return;
    m_buffer = reinterpret_cast<uintptr_t>(
        VirtualAllocEx(m_process.get(), nullptr, BufferSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// The buffer goes first: freeing it needs the process handle, which closes after this body.
RemoteToolbar::~RemoteToolbar()
{
    if (m_buffer)
        VirtualFreeEx(m_process.get(), reinterpret_cast<LPVOID>(m_buffer), 0, MEM_RELEASE);
}

intptr_t RemoteToolbar::sendWithBuffer(unsigned message, uintptr_t wParam) const
{
    return send(message, wParam, intptr_t(m_buffer));
}

intptr_t RemoteToolbar::send(unsigned message, uintptr_t wParam, intptr_t lParam) const
{
    return SendMessageW(m_toolbar, message, wParam, lParam);
}

bool RemoteToolbar::read(uintptr_t address, void *out, size_t size) const
{
    SIZE_T done = 0;
    return ReadProcessMemory(m_process.get(), reinterpret_cast<LPCVOID>(address), out, size, &done) && done == size;
}
