#pragma once
// The one door to libusb: a table of its entry points, found by name in the module "libusb-1.0.dll"
// through the platform, each field bearing the library's own name and signature. The structures and
// constants come from libusb's header; no other file of the transport calls the library.
#include <libusb-1.0/libusb.h>

namespace Vymora {

// The RAW_IO calls, which older headers do not declare.
using LibusbEndpointSupportsRawIo = int (*)(libusb_device_handle *handle, uint8_t endpoint);
using LibusbEndpointSetRawIo = int (*)(libusb_device_handle *handle, uint8_t endpoint, int enable);
using LibusbGetMaxRawIoTransferSize = int (*)(libusb_device_handle *handle, uint8_t endpoint);

struct UsbLib {
    decltype(&::libusb_init) libusb_init = nullptr;
    decltype(&::libusb_exit) libusb_exit = nullptr;
    decltype(&::libusb_set_option) libusb_set_option = nullptr;
    decltype(&::libusb_set_log_cb) libusb_set_log_cb = nullptr;
    decltype(&::libusb_get_version) libusb_get_version = nullptr;
    decltype(&::libusb_error_name) libusb_error_name = nullptr;
    decltype(&::libusb_handle_events_timeout_completed) libusb_handle_events_timeout_completed = nullptr;
    decltype(&::libusb_interrupt_event_handler) libusb_interrupt_event_handler = nullptr;
    decltype(&::libusb_get_device_list) libusb_get_device_list = nullptr;
    decltype(&::libusb_free_device_list) libusb_free_device_list = nullptr;
    decltype(&::libusb_ref_device) libusb_ref_device = nullptr;
    decltype(&::libusb_unref_device) libusb_unref_device = nullptr;
    decltype(&::libusb_get_bus_number) libusb_get_bus_number = nullptr;
    decltype(&::libusb_get_device_address) libusb_get_device_address = nullptr;
    decltype(&::libusb_get_port_numbers) libusb_get_port_numbers = nullptr;
    decltype(&::libusb_get_device_descriptor) libusb_get_device_descriptor = nullptr;
    decltype(&::libusb_get_active_config_descriptor) libusb_get_active_config_descriptor = nullptr;
    decltype(&::libusb_get_config_descriptor) libusb_get_config_descriptor = nullptr;
    decltype(&::libusb_free_config_descriptor) libusb_free_config_descriptor = nullptr;
    decltype(&::libusb_open) libusb_open = nullptr;
    decltype(&::libusb_close) libusb_close = nullptr;
    decltype(&::libusb_get_device) libusb_get_device = nullptr;
    decltype(&::libusb_claim_interface) libusb_claim_interface = nullptr;
    decltype(&::libusb_release_interface) libusb_release_interface = nullptr;
    decltype(&::libusb_get_string_descriptor_ascii) libusb_get_string_descriptor_ascii = nullptr;
    decltype(&::libusb_control_transfer) libusb_control_transfer = nullptr;
    decltype(&::libusb_alloc_transfer) libusb_alloc_transfer = nullptr;
    decltype(&::libusb_submit_transfer) libusb_submit_transfer = nullptr;
    decltype(&::libusb_cancel_transfer) libusb_cancel_transfer = nullptr;
    decltype(&::libusb_free_transfer) libusb_free_transfer = nullptr;

    // Optional: null where the library has no RAW_IO.
    LibusbEndpointSupportsRawIo libusb_endpoint_supports_raw_io = nullptr;
    LibusbEndpointSetRawIo libusb_endpoint_set_raw_io = nullptr;
    LibusbGetMaxRawIoTransferSize libusb_get_max_raw_io_transfer_size = nullptr;
};

// The table, filled on first use and kept for the life of the process. Null when the module or a
// required entry point is missing; that is logged once as an error naming what is missing.
const UsbLib *usbLib();

} // namespace Vymora
