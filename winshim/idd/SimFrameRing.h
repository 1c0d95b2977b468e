#pragma once
// The simulated virtual display driver's frame channel: a ring of textures shared by name
// (winshim/dxgi/SimSharedTextures.h), each with a keyed mutex, and the requests that subscribe to it
// and wait for its frames. Its settings are the member "frames" of "virtualDisplay":
//   "protocol" (2), "generation" (1; 0 while the driver has no frames), "slots" (3), "names" (the
//   slots' texture names; "Global\VymoraFrame-<generation>-<slot>" unless given; the reply holds at
//   most 4, each cut to 64 units), "width" and "height" (the driver's monitor's size), "adapter" and
//   "adapterHigh" (the LUID of the adapter that holds the textures: the simulated DXGI adapter's),
//   "answers" (replies to the next frame waits, each given once, before any frame).
// A frame wait is answered by the first of "answers"; else, right after a subscription with slots,
// by the whole current picture; else by the presents to the driver's monitor since the last answer,
// with their dirty rectangles (a move counts at both ends). A frame copies the monitor's framebuffer
// into a slot the reader handed back (key 0) and hands it over with key 1. An answer, or a present's
// member "frame", shapes the reply: "flags", "generation", "slot", "rects" ([left, top, right,
// bottom]...), "count", "replyLength" (1056), "abandon" (the slot's mutex is left abandoned) and
// "frame" (copy a picture; by default unless the flags ask to subscribe again or say no frame).
// Internal to the stand-in.
#include "winshim/idd/WinDeviceIo.h"

#include <cstdint>
#include <vector>

namespace winshim {

constexpr DWORD driverSubscribe = 0x80002010u;
constexpr DWORD driverWaitFrame = 0x80002014u;
constexpr DWORD frameWaitReplySize = 1056;

// A subscription request: the ring starts afresh from the machine's settings.
bool frameSubscribe(const uint8_t *input, DWORD inputSize, std::vector<uint8_t> &reply, DWORD &error);
// Starts a frame wait that ends into output and overlapped; false with the error when it cannot start.
bool startFrameWait(HANDLE device, const uint8_t *input, DWORD inputSize, uint8_t *output, DWORD outputSize,
                    OVERLAPPED *overlapped, DWORD &error);
// Ends the handle's outstanding frame wait (the one of overlapped, or any with null) as aborted.
bool cancelFrameWait(HANDLE device, OVERLAPPED *overlapped);

// Ends an overlapped request with its error and byte count, and signals its event.
void completeOverlapped(OVERLAPPED *overlapped, DWORD error, DWORD bytes);
// False while the request runs; else its error and byte count.
bool overlappedOutcome(const OVERLAPPED *overlapped, DWORD &error, DWORD &bytes);

} // namespace winshim
