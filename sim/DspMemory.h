// The DSP's built-in memory: numbered files with type, recording date and
// time. Clips are held in the device's stored form (see Clip.h).
#pragma once

#include "Config.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vadrel::sim {

struct DspFile {
    uint32_t number = 0;
    std::string type;       // file-name extension, at most 3 characters
    uint32_t dayNumber = 0; // Julian Day Number of the recording date
    uint32_t seconds = 0;   // second of the day
    std::shared_ptr<const std::vector<uint8_t>> data;
};

// Gregorian calendar <-> Julian Day Number (the day containing its noon).
uint32_t JulianDay(int year, int month, int day);
void CivilDate(uint32_t julianDay, int& year, int& month, int& day);

// Turns the bytes of a file named `name` into a memory entry: a name of the
// form NNNN_YYYYMMDD_HHMMSS.ext gives number, date and time; AVI clips are
// converted to the stored form. Returns false when the name carries no
// usable extension.
bool MakeDspFile(const std::string& name, std::vector<uint8_t> bytes, int brokenClipSizes,
                 DspFile& file, bool& numbered);

class DspMemory {
public:
    // Fills the memory from the description: a folder, or the demo files.
    bool Load(const DeviceSpec& spec, std::string& error);

    const std::vector<DspFile>& Files() const { return files_; }
    const DspFile* Find(uint32_t number) const;
    uint32_t Size() const { return size_; }
    uint32_t Used() const;
    uint32_t Free() const;
    // Adds a recording with the next file number; false when it does not fit.
    bool Add(DspFile file);
    void EraseAll(bool resetCounter);

private:
    std::vector<DspFile> files_;
    uint32_t size_ = 0;
    uint32_t nextNumber_ = 1;
};

} // namespace vadrel::sim
