#pragma once

namespace Vymora {

class Beacon;
class Server;
class TrayIpc;
class UsbLinkListener;

// Connects the beacon's and the server's signals to the tray lines they produce, in the order the
// start-up makes them: the beacon's address and support, then the server's client and display events.
// The debug beam comes from a session thread and reaches the tray through the main thread.
void connectTrayEvents(TrayIpc &ipc, Beacon &beacon, Server &server);

// Every status the USB listener reports becomes a "USB_STATE" line, and one goes out now with the
// current status, so that the tray knows the cable's state from the start.
void connectUsbState(TrayIpc &ipc, UsbLinkListener &listener);

} // namespace Vymora
