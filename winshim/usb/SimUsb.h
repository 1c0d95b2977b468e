/*
 * Declares the part of libusb's interface that the simulated bus answers, in a namespace that
 * keeps it apart from the library's global functions. The calls are made in libusb's usual order:
 * start a context, list, open, claim, submit transfers while some thread handles events, and then
 * undo these steps in reverse. Negative int results are libusb error codes, and the calls that
 * return a count use zero and above for it.
 */
#pragma once
// The simulated bus's answers to libusb's entry points, with libusb's own names and signatures.
// Reached only through the module "libusb-1.0.dll" of the stand-in.
#include <libusb-1.0/libusb.h>

namespace winshim::simusb {

int libusb_init(libusb_context **context);
void libusb_exit(libusb_context *context);
int libusb_set_option(libusb_context *context, enum libusb_option option, ...);
void libusb_set_log_cb(libusb_context *context, libusb_log_cb callback, int mode);
const struct libusb_version *libusb_get_version();
const char *libusb_error_name(int code);
// completed may be null; otherwise a non-zero value there ends the wait without an event.
int libusb_handle_events_timeout_completed(libusb_context *context, struct timeval *timeout, int *completed);
void libusb_interrupt_event_handler(libusb_context *context);

// On success the caller owns the list and must return it through libusb_free_device_list.
ssize_t libusb_get_device_list(libusb_context *context, libusb_device ***list);
void libusb_free_device_list(libusb_device **list, int unrefDevices);
libusb_device *libusb_ref_device(libusb_device *device);
void libusb_unref_device(libusb_device *device);
uint8_t libusb_get_bus_number(libusb_device *device);
uint8_t libusb_get_device_address(libusb_device *device);
int libusb_get_port_numbers(libusb_device *device, uint8_t *ports, int length);
int libusb_get_device_descriptor(libusb_device *device, struct libusb_device_descriptor *descriptor);
int libusb_get_active_config_descriptor(libusb_device *device, struct libusb_config_descriptor **config);
// The descriptor is allocated for the caller, who hands it back to libusb_free_config_descriptor.
int libusb_get_config_descriptor(libusb_device *device, uint8_t index, struct libusb_config_descriptor **config);
void libusb_free_config_descriptor(struct libusb_config_descriptor *config);

// *handle is written on success alone.
int libusb_open(libusb_device *device, libusb_device_handle **handle);
void libusb_close(libusb_device_handle *handle);
libusb_device *libusb_get_device(libusb_device_handle *handle);
int libusb_claim_interface(libusb_device_handle *handle, int interfaceNumber);
int libusb_release_interface(libusb_device_handle *handle, int interfaceNumber);
int libusb_get_string_descriptor_ascii(libusb_device_handle *handle, uint8_t index, unsigned char *data,
                                       int length);

// value and timeout have no effect on the answer.
int libusb_control_transfer(libusb_device_handle *handle, uint8_t requestType, uint8_t request, uint16_t value,
                            uint16_t index, unsigned char *data, uint16_t length, unsigned int timeout);

// Null for a negative count or when memory runs out.
struct libusb_transfer *libusb_alloc_transfer(int isoPackets);
int libusb_submit_transfer(struct libusb_transfer *transfer);
int libusb_cancel_transfer(struct libusb_transfer *transfer);
void libusb_free_transfer(struct libusb_transfer *transfer);

int libusb_endpoint_supports_raw_io(libusb_device_handle *handle, uint8_t endpoint);
int libusb_endpoint_set_raw_io(libusb_device_handle *handle, uint8_t endpoint, int enable);
int libusb_get_max_raw_io_transfer_size(libusb_device_handle *handle, uint8_t endpoint);

} // namespace winshim::simusb
