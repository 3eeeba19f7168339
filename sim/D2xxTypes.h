// The calling semantics of the USB chip maker's D2XX library, declared by the
// simulator for itself: 32-bit DWORD/ULONG, 16-bit WORD, handles as opaque
// pointers, every call returning a 32-bit status with 0 meaning success.
#pragma once

#include <cstdint>

namespace vadrel::sim {

using FtStatus = uint32_t;

// Status values as the library documents them.
constexpr FtStatus kFtOk = 0;
constexpr FtStatus kFtInvalidHandle = 1;
constexpr FtStatus kFtDeviceNotFound = 2;
constexpr FtStatus kFtDeviceNotOpened = 3;
constexpr FtStatus kFtIoError = 4;
constexpr FtStatus kFtInvalidParameter = 6;
constexpr FtStatus kFtEepromReadFailed = 11;
constexpr FtStatus kFtEepromWriteFailed = 12;
constexpr FtStatus kFtInvalidArgs = 16;
constexpr FtStatus kFtNotSupported = 17;
constexpr FtStatus kFtOtherError = 18;

// FT_ListDevices / FT_OpenEx flags.
constexpr uint32_t kFtListNumberOnly = 0x80000000u;
constexpr uint32_t kFtListByIndex = 0x40000000u;
constexpr uint32_t kFtListAll = 0x20000000u;
constexpr uint32_t kFtOpenBySerialNumber = 1u;
constexpr uint32_t kFtOpenByDescription = 2u;
constexpr uint32_t kFtOpenByLocation = 4u;

// FT_Purge mask bits.
constexpr uint32_t kFtPurgeRx = 1u;
constexpr uint32_t kFtPurgeTx = 2u;

// FT_SetBitMode modes.
constexpr uint8_t kFtBitModeReset = 0x00;
constexpr uint8_t kFtBitModeMpsse = 0x02;

// The EEPROM program-data structure of FT_EE_Read / FT_EE_Program in the
// library's natural C layout. Only the header, the common part and the first
// two extension blocks (structure versions 0 and 1) are declared: later
// versions append blocks for other chips, which the dual-channel chip never
// reads or writes, so callers may pass a structure that ends after BIsVCP.
struct FtProgramData {
    uint32_t Signature1;
    uint32_t Signature2;
    uint32_t Version;
    uint16_t VendorId;
    uint16_t ProductId;
    char* Manufacturer;
    char* ManufacturerId;
    char* Description;
    char* SerialNumber;
    uint16_t MaxPower;
    uint16_t PnP;
    uint16_t SelfPowered;
    uint16_t RemoteWakeup;
    uint8_t Rev4;
    uint8_t IsoIn;
    uint8_t IsoOut;
    uint8_t PullDownEnable;
    uint8_t SerNumEnable;
    uint8_t USBVersionEnable;
    uint16_t USBVersion;
    uint8_t Rev5;
    uint8_t IsoInA;
    uint8_t IsoInB;
    uint8_t IsoOutA;
    uint8_t IsoOutB;
    uint8_t PullDownEnable5;
    uint8_t SerNumEnable5;
    uint8_t USBVersionEnable5;
    uint16_t USBVersion5;
    uint8_t AIsHighCurrent;
    uint8_t BIsHighCurrent;
    uint8_t IFAIsFifo;
    uint8_t IFAIsFifoTar;
    uint8_t IFAIsFastSer;
    uint8_t AIsVCP;
    uint8_t IFBIsFifo;
    uint8_t IFBIsFifoTar;
    uint8_t IFBIsFastSer;
    uint8_t BIsVCP;
};

constexpr uint32_t kFtProgramSignature1 = 0x00000000u;
constexpr uint32_t kFtProgramSignature2 = 0xFFFFFFFFu;

} // namespace vadrel::sim
