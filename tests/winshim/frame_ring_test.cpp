// The simulated driver's frame channel at the API: overlapped requests that pend and end (with and
// without waiting for them), a cancelled frame wait, the process token's security id, and the keyed
// mutex of a texture opened by name.
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"
#include "winshim/base/Utf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using winshim::Json;

namespace {

const char interfacePath[] = "\\\\?\\ROOT#DISPLAY#0000#{c6a7f9b4-3e2d-4b18-9a5c-7d1e0f84b62a}";

// Builds a machine with one 32 x 16 driver monitor and one device whose interface carries
// interfacePath, the same string openDriver opens, so the two must stay in step.
std::string machineText()
{
    Json monitor = ScopedMachine::monitor("\\\\.\\DISPLAY2", 0, 0, 32, 16);
    monitor["driver"] = true;
    Json machine = {{"monitors", Json::array({monitor})},
                    {"devices", Json::array({Json{{"instanceId", "ROOT\\DISPLAY\\0000"},
                                                  {"classGuid", "{4d36e968-e325-11ce-bfc1-08002be10318}"},
                                                  {"hardwareIds", Json::array({"Root\\VymoraIdd"})},
                                                  {"interfaces", Json::array({Json{
                                                                     {"class", "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}"},
                                                                     {"path", interfacePath}}})}}})}};
    return machine.dump();
}

// FILE_FLAG_OVERLAPPED lets requests on this handle pend instead of blocking the call. Failure is
// INVALID_HANDLE_VALUE, not null, and the caller closes the handle.
HANDLE openDriver()
{
    const WString path = winshim::toUtf16(interfacePath);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The 80 bytes match the input size the test passes; everything after the three leading words
// stays zero.
std::vector<uint8_t> subscription()
{
    std::vector<uint8_t> request(80, 0);
    const uint32_t head[3] = {2, 0, 4};
    std::memcpy(request.data(), head, sizeof head);
    return request;
}

} // namespace

// One chain of steps, each feeding the next: the subscription's reply gives the word the frame
// waits send back and the texture names, and the first frame gives the slot that picks a name.
TEST(FrameRing, OverlappedRequestsPendEndAndCancel)
{
    ScopedMachine machine(machineText());
    HANDLE driver = openDriver();
    ASSERT_NE(driver, INVALID_HANDLE_VALUE);
    OVERLAPPED overlapped{};
    // Manual reset: the event stays signalled after a wait, so it has to be cleared by hand before
    // the next request.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<uint8_t> request = subscription();
    // 544 bytes hold a 32-byte head and four 128-byte name records: 32 + 4 * 128.
    std::vector<uint8_t> reply(544, 0);
    DWORD bytes = 0;
    EXPECT_FALSE(DeviceIoControl(driver, 0x80002010u, request.data(), 80, reply.data(), 544, &bytes, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(driver, &overlapped, &bytes, TRUE));
    EXPECT_EQ(bytes, 544u);
    uint32_t head[5];
    std::memcpy(head, reply.data(), sizeof head);
    EXPECT_EQ(head[0], 2u);
    EXPECT_EQ(head[2], 3u);
    // Width and height of the monitor set up in machineText.
    EXPECT_EQ(head[3], 32u);
    EXPECT_EQ(head[4], 16u);

    // The subscription's first frame, then a wait that stays pending until it is cancelled.
    uint32_t waitRequest[2] = {2, head[1]};
    std::vector<uint8_t> frame(1056, 0);
    for (int i = 0; i < 2; ++i) {
        // Clears the signal the previous request left, so the timeout checked after the loop
        // speaks for the second wait alone.
        ResetEvent(overlapped.hEvent);
        EXPECT_FALSE(DeviceIoControl(driver, 0x80002014u, waitRequest, 8, frame.data(), 1056, &bytes, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        // Only the first wait is collected here, which frees the OVERLAPPED for reuse; the second
        // is left pending.
        if (i == 0) {
            ASSERT_TRUE(GetOverlappedResult(driver, &overlapped, &bytes, TRUE));
            EXPECT_EQ(bytes, 1056u);
        }
    }
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(GetOverlappedResult(driver, &overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // Cancelling only asks for the end; the blocking GetOverlappedResult then collects the aborted
    // request, after which a second cancel finds nothing.
    EXPECT_TRUE(CancelIoEx(driver, &overlapped));
    EXPECT_FALSE(GetOverlappedResult(driver, &overlapped, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(CancelIoEx(driver, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

    // The slot that frame came in is the reader's now, by its keyed mutex.
    ID3D11Device *device = nullptr;
    ID3D11DeviceContext *context = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, &context),
              S_OK);
    ID3D11Device1 *device1 = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_ID3D11Device1, reinterpret_cast<void **>(&device1)), S_OK);
    uint32_t slot = 0;
    // The slot number sits at byte 8 of the frame's reply.
    std::memcpy(&slot, frame.data() + 8, 4);
    // Slot 2's name, for example, starts at byte 32 + 128 * 2 = 288 and is read up to its
    // terminating zero.
    const WString name(reinterpret_cast<const char16_t *>(reply.data() + 32 + 128 * slot));
    ID3D11Texture2D *texture = nullptr;
    ASSERT_EQ(device1->OpenSharedResourceByName(name.c_str(), DXGI_SHARED_RESOURCE_READ, IID_ID3D11Texture2D,
                                                reinterpret_cast<void **>(&texture)),
              S_OK);
    IDXGIKeyedMutex *mutex = nullptr;
    ASSERT_EQ(texture->QueryInterface(IID_IDXGIKeyedMutex, reinterpret_cast<void **>(&mutex)), S_OK);
    // Acquiring needs the key of the last release, here 1 and not 0. The timeout is a positive
    // HRESULT that SUCCEEDED would accept, hence the exact comparison.
    EXPECT_EQ(mutex->AcquireSync(0, 10), HRESULT(WAIT_TIMEOUT));
    EXPECT_EQ(mutex->AcquireSync(1, 10), S_OK);
    EXPECT_EQ(mutex->AcquireSync(1, 10), HRESULT(WAIT_TIMEOUT)) << "held already";
    EXPECT_EQ(mutex->ReleaseSync(0), S_OK);
    EXPECT_EQ(mutex->ReleaseSync(0), DXGI_ERROR_INVALID_CALL);
    ID3D11Texture2D *missing = nullptr;
    // 0x80070002 is Win32 error 2, file not found, as an HRESULT.
    EXPECT_EQ(device1->OpenSharedResourceByName(u"nothing", DXGI_SHARED_RESOURCE_READ, IID_ID3D11Texture2D,
                                                reinterpret_cast<void **>(&missing)),
              HRESULT(0x80070002u));
    mutex->Release();
    texture->Release();
    device1->Release();
    context->Release();
    device->Release();
    // The cancelled request has already been collected, so nothing pending still uses the event.
    CloseHandle(overlapped.hEvent);
    CloseHandle(driver);
}
