/*
 * Selects the simulated bus through a process-wide environment variable and builds the devices,
 * byte frames and Qt application the tests use.
 */
#include "usb/support/SimBus.h"

#include <QCoreApplication>

#include <cstdlib>

SimBus::SimBus()
{
    setenv("WINSHIM_USB", "sim", 1);
}

// Clears the variable rather than restoring an earlier value, so two of these objects must not
// overlap.
SimBus::~SimBus()
{
    winshim::simUsbUnplugAll();
    unsetenv("WINSHIM_USB");
}

winshim::SimUsbDevice accessoryDevice(uint8_t bus, std::vector<uint8_t> ports, const std::string &serial)
{
    winshim::SimUsbDevice device;
    device.bus = bus;
    device.ports = std::move(ports);
    device.vendorId = 0x18D1;
    device.productId = 0x2D01;
    device.manufacturer = "Halvorne";
    device.product = "ZT-4";
    device.serial = serial;
    winshim::SimUsbAltSetting bulk;
    bulk.interfaceClass = 0xFF;
    bulk.interfaceSubClass = 0xFF;
    // The address's top bit is the direction: 0x81 is endpoint 1 IN, 0x01 endpoint 1 OUT.
    bulk.endpoints = {{0x81, 2, 512}, {0x01, 2, 512}};
    winshim::SimUsbConfiguration configuration;
    configuration.interfaces = {winshim::SimUsbInterface{{bulk}}};
    device.configurations = {configuration};
    return device;
}

QCoreApplication &application()
{
    // QCoreApplication keeps using argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "test_usb";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
