// The entry points of the USB chip maker's D2XX library, declared here from
// the library's documented calling semantics. The library is never linked at
// build time: SpiLink loads it by name and resolves these entry points.
//
// The library's integer types are fixed-width on every platform: DWORD and
// ULONG are 32 bits (so never `unsigned long`, which is 64 bits on 64-bit
// Linux), WORD 16 bits, UCHAR 8 bits. Every call returns a status, 0 meaning
// success. On Windows the library uses the WINAPI (stdcall) convention.
#pragma once

#include <cstdint>

#ifdef _WIN32
#define VADREL_D2XX_CALL __stdcall
#else
#define VADREL_D2XX_CALL
#endif

namespace vadrel {

using FtStatus = uint32_t;
using FtHandle = void*;

constexpr FtStatus kFtOk = 0;
// Failures a caller tells apart (any other value is a failure as well).
constexpr FtStatus kFtInvalidHandle = 1;
constexpr FtStatus kFtDeviceNotFound = 2;
constexpr FtStatus kFtDeviceNotOpened = 3;
constexpr FtStatus kFtIoError = 4;
constexpr FtStatus kFtInvalidParameter = 6;
constexpr FtStatus kFtEepromReadFailed = 11;
constexpr FtStatus kFtEepromWriteFailed = 12;
constexpr FtStatus kFtNotSupported = 17;

// FT_ListDevices flags.
constexpr uint32_t kFtListNumberOnly = 0x80000000u;
constexpr uint32_t kFtListByIndex = 0x40000000u;
// FT_OpenEx / FT_ListDevices: select by product description.
constexpr uint32_t kFtOpenBySerialNumber = 1u;
constexpr uint32_t kFtOpenByDescription = 2u;
// FT_Purge mask: receive (1) and transmit (2) buffers.
constexpr uint32_t kFtPurgeRx = 1u;
constexpr uint32_t kFtPurgeTx = 2u;
constexpr uint32_t kFtPurgeRxTx = 3u;
// FT_SetBitMode modes.
constexpr uint8_t kFtBitModeReset = 0x00;
constexpr uint8_t kFtBitModeMpsse = 0x02;

// The EEPROM program-data structure passed to FT_EE_Read and FT_EE_Program.
// This is the library's own C structure (it holds string pointers), so it is
// declared with the platform's natural layout like the library itself, not
// packed into bytes. Version 1 describes the dual-channel chip; the library
// reads no field beyond the dual-channel block for that version, but later
// library releases define further blocks for other chips, so a zeroed tail
// keeps the structure at least as large as any release expects.
struct FtProgramData {
    uint32_t Signature1; // 0x00000000
    uint32_t Signature2; // 0xFFFFFFFF
    uint32_t Version;    // 1: dual-channel chip extensions present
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
    // First extension block (single-channel revision 4 chips).
    uint8_t Rev4;
    uint8_t IsoIn;
    uint8_t IsoOut;
    uint8_t PullDownEnable;
    uint8_t SerNumEnable;
    uint8_t USBVersionEnable;
    uint16_t USBVersion;
    // Dual-channel block (revision 5 chips).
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
    // Blocks for other chip types, unused with version 1; always zero.
    uint8_t laterExtensions[192];
};

// Entry point signatures, in the order the link resolves them.
using FtGetLibraryVersionFn = FtStatus(VADREL_D2XX_CALL*)(uint32_t* version);
using FtOpenFn = FtStatus(VADREL_D2XX_CALL*)(int deviceNumber, FtHandle* handle);
using FtOpenExFn = FtStatus(VADREL_D2XX_CALL*)(void* arg1, uint32_t flags, FtHandle* handle);
using FtCloseFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle);
using FtReadFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, void* buffer, uint32_t bytesToRead,
                                             uint32_t* bytesReturned);
using FtWriteFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, void* buffer, uint32_t bytesToWrite,
                                              uint32_t* bytesWritten);
using FtSetBitModeFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, uint8_t mask, uint8_t mode);
using FtSetTimeoutsFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, uint32_t readTimeout,
                                                    uint32_t writeTimeout);
using FtPurgeFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, uint32_t mask);
using FtGetQueueStatusFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, uint32_t* rxBytes);
using FtSetLatencyTimerFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, uint8_t latency);
using FtSetUSBParametersFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, uint32_t inTransferSize,
                                                         uint32_t outTransferSize);
using FtListDevicesFn = FtStatus(VADREL_D2XX_CALL*)(void* arg1, void* arg2, uint32_t flags);
using FtReadEEFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, uint32_t wordOffset,
                                               uint16_t* value);
using FtWriteEEFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, uint32_t wordOffset,
                                                uint16_t value);
using FtEEProgramFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, FtProgramData* data);
using FtEEReadFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, FtProgramData* data);
using FtEEReadExFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle, FtProgramData* data,
                                                 char* manufacturer, char* manufacturerId,
                                                 char* description, char* serialNumber);
using FtCyclePortFn = FtStatus(VADREL_D2XX_CALL*)(FtHandle handle);
// The device-information list: FT_CreateDeviceInfoList builds the driver's
// list of every channel and gives its length; FT_GetDeviceInfoDetail tells
// one entry's flags, chip type, ID word (vendor id in the high 16 bits,
// product id in the low 16), location, serial number (16 bytes) and
// description (64 bytes), and the handle while this process has it open.
// The ID comes from the device descriptor: no channel is opened for it.
using FtCreateDeviceInfoListFn = FtStatus(VADREL_D2XX_CALL*)(uint32_t* count);
using FtGetDeviceInfoDetailFn = FtStatus(VADREL_D2XX_CALL*)(uint32_t index, uint32_t* flags,
                                                            uint32_t* type, uint32_t* id,
                                                            uint32_t* location, void* serial,
                                                            void* description, FtHandle* handle);
// FT_GetDeviceInfoDetail's flags: the channel is open (in some process).
constexpr uint32_t kFtFlagsOpened = 1u;
constexpr uint32_t kFtInfoSerialSize = 16;
constexpr uint32_t kFtInfoDescriptionSize = 64;

// The resolved entry points. A test may fill this table with fakes instead
// of loading a library.
struct D2xxEntryPoints {
    FtGetLibraryVersionFn FT_GetLibraryVersion;
    FtOpenFn FT_Open;
    FtOpenExFn FT_OpenEx;
    FtCloseFn FT_Close;
    FtReadFn FT_Read;
    FtWriteFn FT_Write;
    FtSetBitModeFn FT_SetBitMode;
    FtSetTimeoutsFn FT_SetTimeouts;
    FtPurgeFn FT_Purge;
    FtGetQueueStatusFn FT_GetQueueStatus;
    FtSetLatencyTimerFn FT_SetLatencyTimer;
    FtSetUSBParametersFn FT_SetUSBParameters;
    FtListDevicesFn FT_ListDevices;
    FtReadEEFn FT_ReadEE;
    FtWriteEEFn FT_WriteEE;
    FtEEProgramFn FT_EE_Program;
    FtEEReadFn FT_EE_Read;
    FtEEReadExFn FT_EE_ReadEx;
    FtCyclePortFn FT_CyclePort; // optional: older libraries lack it
    // Optional: without them the listing cannot tell identities.
    FtCreateDeviceInfoListFn FT_CreateDeviceInfoList;
    FtGetDeviceInfoDetailFn FT_GetDeviceInfoDetail;
};

} // namespace vadrel
