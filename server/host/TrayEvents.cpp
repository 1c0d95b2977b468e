#include "server/host/TrayEvents.h"

#include "server/core/session/Server.h"
#include "server/host/Beacon.h"
#include "server/host/TrayIpc.h"
#include "server/usb/UsbLinkListener.h"

namespace Vymora {

void connectTrayEvents(TrayIpc &ipc, Beacon &beacon, Server &server)
{
    QObject::connect(&beacon, &Beacon::ipChanged, &ipc, &TrayIpc::sendBeaconIp);
    QObject::connect(&beacon, &Beacon::supportedChanged, &ipc, &TrayIpc::sendBeaconSupported);
    QObject::connect(&server, &Server::connected, &ipc, &TrayIpc::sendClientConnected);
    QObject::connect(&server, &Server::clientBacklightReceived, &ipc, &TrayIpc::sendClientBacklight);
    QObject::connect(&server, &Server::clientWarmthReceived, &ipc, &TrayIpc::sendClientWarmth);
    QObject::connect(&server, &Server::clientOrientationReceived, &ipc, &TrayIpc::sendClientOrientation);
    QObject::connect(&server, &Server::clientDebugBeamReceived, &ipc, &TrayIpc::sendClientDebugBeam,
                     Qt::QueuedConnection);
    QObject::connect(&server, &Server::disconnected, &ipc, &TrayIpc::sendClientDisconnected);
    QObject::connect(&server, &Server::displayStateChanged, &ipc, &TrayIpc::sendDisplayState);
}

void connectUsbState(TrayIpc &ipc, UsbLinkListener &listener)
{
    QObject::connect(&listener, &UsbLinkListener::usbStatusChanged, &ipc, &TrayIpc::sendUsbStatus);
    ipc.sendUsbStatus(listener.statusToTell());
}

} // namespace Vymora
