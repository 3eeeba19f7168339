// The entry points of the open libftdi1 library (libftdi1.so.2) that the
// second provider of the link uses, declared from the library's documented
// calling semantics. Like the D2XX library it is never linked at build time:
// the provider loads it by name and resolves these entry points, so the
// program starts where it is missing.
//
// Every call returns an int, negative on failure. A context is opaque except
// for its first two members (the libusb context and device handle), which the
// provider reads to reset the device through libusb. A check target compiled
// against the real ftdi.h (tests/link/Ftdi1HeaderCheck.cpp) proves these
// declarations match the library's own.
#pragma once

#include <cstdint>

namespace vadrel {

struct Ftdi1Context;   // struct ftdi_context
struct Ftdi1UsbDevice; // struct libusb_device
struct Ftdi1UsbHandle; // struct libusb_device_handle

// The leading members of struct ftdi_context.
struct Ftdi1ContextHead {
    void* usbContext;          // struct libusb_context*
    Ftdi1UsbHandle* usbHandle; // struct libusb_device_handle*, null while closed
};

// One element of the list ftdi_usb_find_all returns.
struct Ftdi1DeviceList {
    Ftdi1DeviceList* next;
    Ftdi1UsbDevice* dev;
};

// What ftdi_get_library_version returns (by value).
struct Ftdi1VersionInfo {
    int major;
    int minor;
    int micro;
    const char* versionText;
    const char* snapshotText;
};

// ftdi_set_interface: the channels of a multi-channel chip.
constexpr int kFtdi1InterfaceA = 1;
constexpr int kFtdi1InterfaceB = 2;
// ftdi_set_bitmode modes.
constexpr unsigned char kFtdi1BitModeReset = 0x00;
constexpr unsigned char kFtdi1BitModeMpsse = 0x02;

using Ftdi1GetLibraryVersionFn = Ftdi1VersionInfo (*)();
using Ftdi1NewFn = Ftdi1Context* (*)();
using Ftdi1FreeFn = void (*)(Ftdi1Context*);
using Ftdi1SetInterfaceFn = int (*)(Ftdi1Context*, int interfaceNumber);
using Ftdi1UsbFindAllFn = int (*)(Ftdi1Context*, Ftdi1DeviceList** list, int vendor, int product);
using Ftdi1ListFreeFn = void (*)(Ftdi1DeviceList** list);
using Ftdi1UsbGetStringsFn = int (*)(Ftdi1Context*, Ftdi1UsbDevice* dev, char* manufacturer,
                                     int manufacturerLength, char* description,
                                     int descriptionLength, char* serial, int serialLength);
using Ftdi1UsbOpenDevFn = int (*)(Ftdi1Context*, Ftdi1UsbDevice* dev);
using Ftdi1UsbCloseFn = int (*)(Ftdi1Context*);
using Ftdi1PurgeFn = int (*)(Ftdi1Context*);
using Ftdi1SetBitModeFn = int (*)(Ftdi1Context*, unsigned char mask, unsigned char mode);
using Ftdi1SetLatencyTimerFn = int (*)(Ftdi1Context*, unsigned char latency);
using Ftdi1SetChunkSizeFn = int (*)(Ftdi1Context*, unsigned int chunkSize);
using Ftdi1ReadDataFn = int (*)(Ftdi1Context*, unsigned char* buffer, int size);
using Ftdi1WriteDataFn = int (*)(Ftdi1Context*, const unsigned char* buffer, int size);
using Ftdi1ReadEepromFn = int (*)(Ftdi1Context*);
using Ftdi1EepromDecodeFn = int (*)(Ftdi1Context*, int verbose);
using Ftdi1EepromBuildFn = int (*)(Ftdi1Context*);
using Ftdi1WriteEepromFn = int (*)(Ftdi1Context*);
using Ftdi1GetEepromBufFn = int (*)(Ftdi1Context*, unsigned char* buffer, int size);
using Ftdi1SetEepromBufFn = int (*)(Ftdi1Context*, const unsigned char* buffer, int size);
using Ftdi1EepromSetStringsFn = int (*)(Ftdi1Context*, const char* manufacturer,
                                        const char* product, const char* serial);
using Ftdi1GetErrorStringFn = const char* (*)(Ftdi1Context*);
// libusb calls the provider makes on the handle libftdi1 holds.
using LibusbResetDeviceFn = int (*)(Ftdi1UsbHandle*);
using LibusbOpenFn = int (*)(Ftdi1UsbDevice*, Ftdi1UsbHandle**);
using LibusbCloseFn = void (*)(Ftdi1UsbHandle*);
using LibusbControlTransferFn = int (*)(Ftdi1UsbHandle*, uint8_t requestType, uint8_t request,
                                        uint16_t value, uint16_t index, unsigned char* data,
                                        uint16_t length, unsigned int timeout);
// libusb's error codes the provider tells apart.
constexpr int kLibusbErrorAccess = -3;
constexpr int kLibusbErrorNoDevice = -4;
constexpr int kLibusbErrorNotFound = -5;
constexpr int kLibusbErrorBusy = -6;

// The resolved entry points.
struct Ftdi1EntryPoints {
    Ftdi1GetLibraryVersionFn ftdi_get_library_version;
    Ftdi1NewFn ftdi_new;
    Ftdi1FreeFn ftdi_free;
    Ftdi1SetInterfaceFn ftdi_set_interface;
    Ftdi1UsbFindAllFn ftdi_usb_find_all;
    Ftdi1ListFreeFn ftdi_list_free;
    Ftdi1UsbGetStringsFn ftdi_usb_get_strings;
    Ftdi1UsbOpenDevFn ftdi_usb_open_dev;
    Ftdi1UsbCloseFn ftdi_usb_close;
    Ftdi1SetBitModeFn ftdi_set_bitmode;
    Ftdi1SetLatencyTimerFn ftdi_set_latency_timer;
    Ftdi1SetChunkSizeFn ftdi_read_data_set_chunksize;
    Ftdi1SetChunkSizeFn ftdi_write_data_set_chunksize;
    Ftdi1ReadDataFn ftdi_read_data;
    Ftdi1WriteDataFn ftdi_write_data;
    Ftdi1ReadEepromFn ftdi_read_eeprom;
    Ftdi1EepromDecodeFn ftdi_eeprom_decode;
    Ftdi1EepromBuildFn ftdi_eeprom_build;
    Ftdi1WriteEepromFn ftdi_write_eeprom;
    Ftdi1GetEepromBufFn ftdi_get_eeprom_buf;
    Ftdi1SetEepromBufFn ftdi_set_eeprom_buf;
    Ftdi1EepromSetStringsFn ftdi_eeprom_set_strings;
    Ftdi1GetErrorStringFn ftdi_get_error_string;
    // Receive / transmit buffer flushes (since 1.5).
    Ftdi1PurgeFn ftdi_tciflush;
    Ftdi1PurgeFn ftdi_tcoflush;
    // From the libusb that libftdi1 loaded.
    LibusbResetDeviceFn libusb_reset_device;
    LibusbOpenFn libusb_open;
    LibusbCloseFn libusb_close;
    LibusbControlTransferFn libusb_control_transfer;
};

} // namespace vadrel
