/*
 * Resolves libusb at run time and hands out one shared table of function pointers. The first call
 * of usbLib gets the module, looks up the required entry points and then the optional RAW_IO ones;
 * later calls return the stored outcome. Callers must test the result for null before using the
 * table, and test for RAW_IO separately.
 */
#include "server/usb/UsbLib.h"

#include "server/usb/UsbLog.h"

#include "winapi.h"

namespace Vymora {

namespace {

const LPCWSTR moduleName = VY_W("libusb-1.0.dll");

HMODULE loadModule()
{
    // A copy already loaded in the process is preferred, so that the table and its other users
    // share one libusb. The module is never freed here, which keeps the stored addresses valid.
    HMODULE module = GetModuleHandleW(moduleName);
    return module ? module : LoadLibraryW(moduleName);
}

// The cast takes the slot's type, so name and field must belong together: GetProcAddress knows no
// signatures, and a mismatch would still compile. A missing name leaves null in the slot.
template <typename F>
void find(HMODULE module, const char *name, F &slot)
{
    slot = reinterpret_cast<F>(GetProcAddress(module, name));
}

// Finds a required entry point; false (with the error line) when it is missing.
template <typename F>
bool require(HMODULE module, const char *name, F &slot)
{
    find(module, name, slot);
    if (!slot)
        UsbLog::error(std::string("libusb-1.0.dll has no ") + name);
    return slot != nullptr;
}

bool findRequired(HMODULE m, UsbLib &lib)
{
    // The chain stops at the first missing name, so one error line is logged and the fields after
    // it stay null.
    return require(m, "libusb_init", lib.libusb_init) && require(m, "libusb_exit", lib.libusb_exit) &&
           require(m, "libusb_set_option", lib.libusb_set_option) &&
           require(m, "libusb_set_log_cb", lib.libusb_set_log_cb) &&
           require(m, "libusb_get_version", lib.libusb_get_version) &&
           require(m, "libusb_error_name", lib.libusb_error_name) &&
           require(m, "libusb_handle_events_timeout_completed", lib.libusb_handle_events_timeout_completed) &&
           require(m, "libusb_interrupt_event_handler", lib.libusb_interrupt_event_handler) &&
           require(m, "libusb_get_device_list", lib.libusb_get_device_list) &&
           require(m, "libusb_free_device_list", lib.libusb_free_device_list) &&
           require(m, "libusb_ref_device", lib.libusb_ref_device) &&
           require(m, "libusb_unref_device", lib.libusb_unref_device) &&
           require(m, "libusb_get_bus_number", lib.libusb_get_bus_number) &&
           require(m, "libusb_get_device_address", lib.libusb_get_device_address) &&
           require(m, "libusb_get_port_numbers", lib.libusb_get_port_numbers) &&
           require(m, "libusb_get_device_descriptor", lib.libusb_get_device_descriptor) &&
           require(m, "libusb_get_active_config_descriptor", lib.libusb_get_active_config_descriptor) &&
           require(m, "libusb_get_config_descriptor", lib.libusb_get_config_descriptor) &&
           require(m, "libusb_free_config_descriptor", lib.libusb_free_config_descriptor) &&
           require(m, "libusb_open", lib.libusb_open) && require(m, "libusb_close", lib.libusb_close) &&
           require(m, "libusb_get_device", lib.libusb_get_device) &&
           require(m, "libusb_claim_interface", lib.libusb_claim_interface) &&
           require(m, "libusb_release_interface", lib.libusb_release_interface) &&
           require(m, "libusb_get_string_descriptor_ascii", lib.libusb_get_string_descriptor_ascii) &&
           require(m, "libusb_control_transfer", lib.libusb_control_transfer) &&
           require(m, "libusb_alloc_transfer", lib.libusb_alloc_transfer) &&
           require(m, "libusb_submit_transfer", lib.libusb_submit_transfer) &&
           require(m, "libusb_cancel_transfer", lib.libusb_cancel_transfer) &&
           require(m, "libusb_free_transfer", lib.libusb_free_transfer);
}

// RAW_IO came late to libusb; without it reads simply stay plain.
void findRawIo(HMODULE m, UsbLib &lib)
{
    find(m, "libusb_endpoint_supports_raw_io", lib.libusb_endpoint_supports_raw_io);
    find(m, "libusb_endpoint_set_raw_io", lib.libusb_endpoint_set_raw_io);
    find(m, "libusb_get_max_raw_io_transfer_size", lib.libusb_get_max_raw_io_transfer_size);
    // All three or none: a partly present set is cleared, so testing one pointer is enough to know
    // that the others can be called.
    if (!lib.libusb_endpoint_supports_raw_io || !lib.libusb_endpoint_set_raw_io ||
        !lib.libusb_get_max_raw_io_transfer_size) {
        lib.libusb_endpoint_supports_raw_io = nullptr;
        lib.libusb_endpoint_set_raw_io = nullptr;
        lib.libusb_get_max_raw_io_transfer_size = nullptr;
        UsbLog::debug("this libusb has no RAW_IO; reads stay plain");
    }
}

const UsbLib *load()
{
    static UsbLib lib;
    HMODULE module = loadModule();
    if (!module) {
        UsbLog::error("could not load libusb-1.0.dll");
        return nullptr;
    }
    // The table may be partly filled at this point; returning null keeps it from callers.
    if (!findRequired(module, lib))
        return nullptr;
    findRawIo(module, lib);
    return &lib;
}

} // namespace

const UsbLib *usbLib()
{
    // Initialising a local static runs load once even when threads arrive together. A failure is
    // kept as well, so a library that turns up later is not picked up until the process restarts.
    static const UsbLib *const lib = load();
    return lib;
}

} // namespace Vymora
