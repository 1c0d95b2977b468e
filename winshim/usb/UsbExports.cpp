/*
 * Looks up a libusb export by name and returns a function pointer from the real library or from
 * the simulated bus. One macro list produces the name constants and the table rows, and a Door
 * instance per row wraps the backend function in a call of the same signature that can return a
 * planned fault instead. libusb_set_option is variadic and has hand-written wrappers for both
 * backends. The choice of backend falls at lookup, so a pointer already handed out stays with its
 * backend.
 */
#include "winshim/usb/UsbExports.h"

#include "winshim/machine/Machine.h"
#include "winshim/machine/MachineJson.h"
#include "winshim/usb/SimUsb.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace winshim {

namespace {

// The fault plan's forced result for api, when one is due. An entry without a result still delays the
// call, or raises its signal, and then lets it run.
template <typename R>
bool forcedResult(const char *api, R &result)
{
    // An export without an entry in the plan leaves here, before takeFault is asked. The two later
    // tests cover an entry that is not due and one that has no result.
    if (member(machineSetting("faults"), api).is_null())
        return false;
    Json fault;
    if (!takeFault(api, fault) || member(fault, "result").is_null())
        return false;
    // A number from the plan cannot stand for an object, so an export that returns a pointer gets
    // null whatever the number is.
    if constexpr (std::is_pointer_v<R>)
        result = nullptr;
    else
        result = R(intOf(member(fault, "result")));
    return true;
}

// An export: the fault plan first, then the backend.
template <const char *Name, auto Backend>
struct Door;

// The specialization takes the backend's type apart into result and parameters, so that call has
// exactly the signature a program expects behind the export's name.
template <const char *Name, typename R, typename... A, R (*Backend)(A...)>
struct Door<Name, Backend> {
    static R call(A... arguments)
    {
        if constexpr (!std::is_void_v<R>) {
            R forced{};
            if (forcedResult(Name, forced))
                return forced;
        }
        return Backend(arguments...);
    }
};

// A variadic function does not match Door's R (*)(A...) pattern, so this export needs its own
// wrappers, which share this name with the table.
constexpr char setOptionName[] = "libusb_set_option";

// The log level is the one option that carries a value.
int realSetOption(libusb_context *context, enum libusb_option option, ...)
{
    int forced = 0;
    if (forcedResult(setOptionName, forced))
        return forced;
    // Reading an argument the caller did not pass is undefined, so the list is opened only for the
    // log level.
    if (option != LIBUSB_OPTION_LOG_LEVEL)
        return ::libusb_set_option(context, option);
    va_list arguments;
    va_start(arguments, option);
    const int level = va_arg(arguments, int);
    va_end(arguments);
    return ::libusb_set_option(context, option, level);
}

int simSetOption(libusb_context *context, enum libusb_option option, ...)
{
    int forced = 0;
    if (forcedResult(setOptionName, forced))
        return forced;
    va_list arguments;
    va_start(arguments, option);
    // For an option without a value the list is left unread and the simulated bus gets 0.
    const int level = option == LIBUSB_OPTION_LOG_LEVEL ? va_arg(arguments, int) : 0;
    va_end(arguments);
    return simusb::libusb_set_option(context, option, level);
}

// The cast drops the signature; whoever looks the export up must cast back to the function's true
// type before calling it.
template <typename F>
FARPROC asProc(F f)
{
    return reinterpret_cast<FARPROC>(f);
}

// Every export both backends have, in one list.
#define WINSHIM_USB_EXPORTS(X)                                                                               \
    X(libusb_init) X(libusb_exit) X(libusb_set_log_cb) X(libusb_get_version) X(libusb_error_name)             \
    X(libusb_handle_events_timeout_completed) X(libusb_interrupt_event_handler) X(libusb_get_device_list)      \
    X(libusb_free_device_list) X(libusb_ref_device) X(libusb_unref_device) X(libusb_get_bus_number)            \
    X(libusb_get_device_address) X(libusb_get_port_numbers) X(libusb_get_device_descriptor)                    \
    X(libusb_get_active_config_descriptor) X(libusb_get_config_descriptor) X(libusb_free_config_descriptor)    \
    X(libusb_open) X(libusb_close) X(libusb_get_device) X(libusb_claim_interface)                              \
    X(libusb_release_interface) X(libusb_get_string_descriptor_ascii) X(libusb_alloc_transfer)                 \
    X(libusb_submit_transfer) X(libusb_cancel_transfer) X(libusb_free_transfer) X(libusb_control_transfer)

// RAW_IO, which Debian's libusb does not have.
#define WINSHIM_USB_SIM_EXPORTS(X)                                                                           \
    X(libusb_endpoint_supports_raw_io) X(libusb_endpoint_set_raw_io) X(libusb_get_max_raw_io_transfer_size)

namespace names {
// A string literal cannot be a template argument, but a constexpr array with static storage can.
// The arrays bear the functions' own names, and the enclosing namespace keeps the two apart.
#define WINSHIM_USB_NAME(fn) constexpr char fn[] = #fn;
WINSHIM_USB_EXPORTS(WINSHIM_USB_NAME)
WINSHIM_USB_SIM_EXPORTS(WINSHIM_USB_NAME)
#undef WINSHIM_USB_NAME
} // namespace names

struct UsbExport {
    // Matched whole and with case by usbExport. A null in real marks an export that the real
    // library does not offer.
    const char *name;
    FARPROC real;
    FARPROC simulated;
};

const UsbExport usbExports[] = {
#define WINSHIM_USB_ENTRY(fn) \
    {#fn, asProc(&Door<names::fn, &::fn>::call), asProc(&Door<names::fn, &simusb::fn>::call)},
    WINSHIM_USB_EXPORTS(WINSHIM_USB_ENTRY)
#undef WINSHIM_USB_ENTRY
#define WINSHIM_USB_SIM_ENTRY(fn) {#fn, nullptr, asProc(&Door<names::fn, &simusb::fn>::call)},
    WINSHIM_USB_SIM_EXPORTS(WINSHIM_USB_SIM_ENTRY)
#undef WINSHIM_USB_SIM_ENTRY
    {setOptionName, asProc(&realSetOption), asProc(&simSetOption)},
};

#undef WINSHIM_USB_EXPORTS
#undef WINSHIM_USB_SIM_EXPORTS

// An unset variable or any value other than exactly "sim" selects the real library.
bool simulatedBusSelected()
{
    const char *choice = std::getenv("WINSHIM_USB");
    return choice && std::strcmp(choice, "sim") == 0;
}

} // namespace

// Null comes back both for an unknown name and for a RAW_IO export while the real library is
// selected, so a program can probe for the feature as it would with GetProcAddress.
FARPROC usbExport(const char *procName)
{
    const bool simulated = simulatedBusSelected();
    for (const UsbExport &e : usbExports)
        if (std::strcmp(e.name, procName) == 0)
            return simulated ? e.simulated : e.real;
    return nullptr;
}

} // namespace winshim
