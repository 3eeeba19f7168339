// A stand-in library with the D2XX entry point names, built in variants for
// the loading rules: its version word and which entry points it exports are
// chosen at build time. Every call succeeds and does nothing.
#include <cstdint>

#ifndef FAKE_VERSION
#define FAKE_VERSION 0x030115
#endif

#define FAKE_ENTRY(name, ...)                                                                      \
    extern "C" __attribute__((visibility("default"))) uint32_t name(__VA_ARGS__) {                 \
        return 0;                                                                                  \
    }

extern "C" __attribute__((visibility("default"))) uint32_t FT_GetLibraryVersion(uint32_t* version) {
    *version = FAKE_VERSION;
    return 0;
}
FAKE_ENTRY(FT_Open, int, void**)
FAKE_ENTRY(FT_OpenEx, void*, uint32_t, void**)
FAKE_ENTRY(FT_Close, void*)
FAKE_ENTRY(FT_Read, void*, void*, uint32_t, uint32_t*)
FAKE_ENTRY(FT_Write, void*, void*, uint32_t, uint32_t*)
FAKE_ENTRY(FT_SetBitMode, void*, uint8_t, uint8_t)
FAKE_ENTRY(FT_SetTimeouts, void*, uint32_t, uint32_t)
FAKE_ENTRY(FT_Purge, void*, uint32_t)
FAKE_ENTRY(FT_GetQueueStatus, void*, uint32_t*)
FAKE_ENTRY(FT_SetLatencyTimer, void*, uint8_t)
FAKE_ENTRY(FT_SetUSBParameters, void*, uint32_t, uint32_t)
FAKE_ENTRY(FT_ListDevices, void*, void*, uint32_t)
FAKE_ENTRY(FT_ReadEE, void*, uint32_t, uint16_t*)
FAKE_ENTRY(FT_WriteEE, void*, uint32_t, uint16_t)
FAKE_ENTRY(FT_EE_Program, void*, void*)
FAKE_ENTRY(FT_EE_Read, void*, void*)
#ifndef FAKE_WITHOUT_EE_READEX
FAKE_ENTRY(FT_EE_ReadEx, void*, void*, char*, char*, char*, char*)
#endif
#ifndef FAKE_WITHOUT_CYCLEPORT
FAKE_ENTRY(FT_CyclePort, void*)
#endif
