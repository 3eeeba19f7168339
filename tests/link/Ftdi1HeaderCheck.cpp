// Compile-time proof that the program's own libftdi1 declarations
// (link/Ftdi1.h) match the real library's header: every entry point the
// provider resolves has the header's signature (our opaque types standing for
// the header's structures), the structures the provider reads have the
// header's layout, and the constants have the header's values. Built with the
// tests only; the program itself needs no libftdi1 header.
#include "link/Ftdi1.h"

#include <ftdi.h>
#include <libusb-1.0/libusb.h>

#include <cstddef>
#include <tuple>
#include <type_traits>

namespace {

using namespace vadrel;

// What one of our parameter or result types stands for in the header.
template <typename T> struct Theirs { using type = T; };
template <> struct Theirs<Ftdi1Context*> { using type = ftdi_context*; };
template <> struct Theirs<Ftdi1DeviceList*> { using type = ftdi_device_list*; };
template <> struct Theirs<Ftdi1DeviceList**> { using type = ftdi_device_list**; };
template <> struct Theirs<Ftdi1UsbDevice*> { using type = libusb_device*; };
template <> struct Theirs<Ftdi1UsbHandle*> { using type = libusb_device_handle*; };
template <> struct Theirs<Ftdi1UsbHandle**> { using type = libusb_device_handle**; };
template <> struct Theirs<Ftdi1VersionInfo> { using type = ftdi_version_info; };

// Our int passed where the header names an enumeration of int's size.
template <typename Ours, typename Header> constexpr bool Matches() {
    if constexpr (std::is_same_v<typename Theirs<Ours>::type, Header>)
        return true;
    else if constexpr (std::is_enum_v<Header>)
        return std::is_same_v<Ours, int> && sizeof(Header) == sizeof(int);
    else
        return false;
}

template <typename Ours, typename Header> struct SameSignature : std::false_type {};
template <typename R1, typename... A1, typename R2, typename... A2>
struct SameSignature<R1 (*)(A1...), R2 (*)(A2...)> {
    static constexpr bool Params() {
        if constexpr (sizeof...(A1) != sizeof...(A2))
            return false;
        else
            return (Matches<A1, A2>() && ...);
    }
    static constexpr bool value = Matches<R1, R2>() && Params();
};

#define VADREL_SAME(name)                                                                          \
    static_assert(SameSignature<decltype(Ftdi1EntryPoints::name), decltype(&::name)>::value,       \
                  #name " differs from the header")

VADREL_SAME(ftdi_get_library_version);
VADREL_SAME(ftdi_new);
VADREL_SAME(ftdi_free);
VADREL_SAME(ftdi_set_interface);
VADREL_SAME(ftdi_usb_find_all);
VADREL_SAME(ftdi_list_free);
VADREL_SAME(ftdi_usb_get_strings);
VADREL_SAME(ftdi_usb_open_dev);
VADREL_SAME(ftdi_usb_close);
VADREL_SAME(ftdi_set_bitmode);
VADREL_SAME(ftdi_set_latency_timer);
VADREL_SAME(ftdi_read_data_set_chunksize);
VADREL_SAME(ftdi_write_data_set_chunksize);
VADREL_SAME(ftdi_read_data);
VADREL_SAME(ftdi_write_data);
VADREL_SAME(ftdi_read_eeprom);
VADREL_SAME(ftdi_eeprom_decode);
VADREL_SAME(ftdi_eeprom_build);
VADREL_SAME(ftdi_write_eeprom);
VADREL_SAME(ftdi_get_eeprom_buf);
VADREL_SAME(ftdi_set_eeprom_buf);
VADREL_SAME(ftdi_eeprom_set_strings);
VADREL_SAME(ftdi_get_error_string);
VADREL_SAME(ftdi_tciflush);
VADREL_SAME(ftdi_tcoflush);
VADREL_SAME(libusb_reset_device);
VADREL_SAME(libusb_open);
VADREL_SAME(libusb_close);
VADREL_SAME(libusb_control_transfer);

static_assert(sizeof(Ftdi1DeviceList) == sizeof(ftdi_device_list));
static_assert(offsetof(Ftdi1DeviceList, next) == offsetof(ftdi_device_list, next));
static_assert(offsetof(Ftdi1DeviceList, dev) == offsetof(ftdi_device_list, dev));

static_assert(sizeof(Ftdi1VersionInfo) == sizeof(ftdi_version_info));
static_assert(offsetof(Ftdi1VersionInfo, major) == offsetof(ftdi_version_info, major));
static_assert(offsetof(Ftdi1VersionInfo, minor) == offsetof(ftdi_version_info, minor));
static_assert(offsetof(Ftdi1VersionInfo, micro) == offsetof(ftdi_version_info, micro));
static_assert(offsetof(Ftdi1VersionInfo, versionText) == offsetof(ftdi_version_info, version_str));
static_assert(offsetof(Ftdi1VersionInfo, snapshotText) ==
              offsetof(ftdi_version_info, snapshot_str));

static_assert(offsetof(Ftdi1ContextHead, usbContext) == offsetof(ftdi_context, usb_ctx));
static_assert(offsetof(Ftdi1ContextHead, usbHandle) == offsetof(ftdi_context, usb_dev));
static_assert(std::is_same_v<decltype(ftdi_context::usb_dev), libusb_device_handle*>);

static_assert(kFtdi1InterfaceA == INTERFACE_A && kFtdi1InterfaceB == INTERFACE_B);
static_assert(kFtdi1BitModeReset == BITMODE_RESET && kFtdi1BitModeMpsse == BITMODE_MPSSE);
static_assert(kLibusbErrorAccess == LIBUSB_ERROR_ACCESS &&
              kLibusbErrorNoDevice == LIBUSB_ERROR_NO_DEVICE &&
              kLibusbErrorNotFound == LIBUSB_ERROR_NOT_FOUND &&
              kLibusbErrorBusy == LIBUSB_ERROR_BUSY);

} // namespace
