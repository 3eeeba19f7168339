// The device's memory card: borrowed from the DSP through the ready
// handshake, brought up with the card driver, read and written through the
// FAT module. Only the root directory is listed.
#pragma once

#include "device/DeviceInterface.h"
#include "device/card/MmcCard.h"
#include "device/fat/Fat.h"
#include "device/fat/FatFile.h"

#include <ctime>
#include <vector>

namespace vadrel {

constexpr uint32_t kMmcTransferSize = 61440;

class MMCInterface : public DeviceInterface {
public:
    MMCInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine, int resetLine,
                 int readyLine, int spiClock, SpiLink* link, UserDialogs* dialogs = nullptr);
    ~MMCInterface() override;

    int Connect() override;
    bool IsConnected() override;
    int GetFileList(const wxString& directory, wxArrayString& names, wxArrayString& sizes) override;
    // Copies one file of the root directory. Asks before replacing a local
    // file whatever the mode says. A card that fails during the copy makes
    // it a failure; an older local file then stays as it was.
    int DownloadFile(const wxString& localDirectory, const wxString& fileName,
                     int overwriteMode) override;
    // Deletes one file of the root directory: FatDelete's result.
    int DeleteFile(const wxString& directory, const wxString& fileName) override;
    void Disconnect(int resetRequest) override;
    wxString GetMemoryName() override;
    int64_t GetFreeMemory() override;
    int64_t GetMemorySize() override;
    void SetDisconnectAction(int action) override;

    // The write time of a listed entry as the device's local time; false when
    // the name is not in the root directory.
    bool RecordingTime(const wxString& fileName, std::time_t& when) override;

private:
    FatFile entry{};
    FatFile root{};
    FatVolume volume{};
    MmcCard card{};
    FatSectorBuffer sectorBuffers[3]{};
    std::vector<uint8_t> downloadBuffer;
    std::vector<uint8_t> driverBuffer;
};

// A FAT date and time (device-local) as a calendar time; 0 when unset.
std::time_t FatTimeToLocal(uint16_t date, uint16_t time);

} // namespace vadrel
