/*
 * Models the numbered files in a DSP's memory, filled from a folder or the demo files and then
 * changed by adding and erasing. Load() gathers names and bytes, passes each through
 * MakeDspFile(), gives a number and a date to those without one, and sorts the result by number.
 * Add() continues from the counter Load() left behind. Used and free space count the stored form
 * of the data, so a converted clip counts with its converted length.
 */
#include "DspMemory.h"

#include "Clip.h"
#include "Demo.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace vadrel::sim {

// The year is counted from March, so a leap day falls at its end: a is 1 for January and February
// and moves them to months 10 and 11 of the year before. For 2000-01-01, y is 6799 and m is 10,
// which gives 2451545.
uint32_t JulianDay(int year, int month, int day) {
    int a = (14 - month) / 12;
    int y = year + 4800 - a;
    int m = month + 12 * a - 3;
    return static_cast<uint32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 -
                                 32045);
}

// Undoes JulianDay() by peeling off centuries (b), years (d) and March-based months (m). For
// 2451545, b is 67, d is 99, e is 306 and m is 10; m / 10 then carries January into the next year,
// 2000.
void CivilDate(uint32_t julianDay, int& year, int& month, int& day) {
    long a = static_cast<long>(julianDay) + 32044;
    long b = (4 * a + 3) / 146097;
    long c = a - 146097 * b / 4;
    long d = (4 * c + 3) / 1461;
    long e = c - 1461 * d / 4;
    long m = (5 * e + 2) / 153;
    day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    month = static_cast<int>(m + 3 - 12 * (m / 10));
    year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

bool MakeDspFile(const std::string& name, std::vector<uint8_t> bytes, int brokenClipSizes,
                 DspFile& file, bool& numbered) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) {
        return false;
    }
    file.type = name.substr(dot + 1, 3);
    for (char& c : file.type) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    unsigned number = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All seven fields must convert and be in range. "0012_20240131_134501.avi" gives number 12
    // and second 49501; otherwise number, date and time stay as they were, for the caller to fill.
    numbered = std::sscanf(name.c_str(), "%4u_%4u%2u%2u_%2u%2u%2u", &number, &year, &month, &day,
                           &hour, &minute, &second) == 7 &&
               number > 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 &&
               minute < 60 && second < 60;
    if (numbered) {
        file.number = number;
        file.dayNumber =
            JulianDay(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
        file.seconds = hour * 3600 + minute * 60 + second;
    }
    if (file.type == "avi") {
        ClipFacts facts;
        std::string error;
        // A clip that does not parse is kept byte for byte, and the error text is dropped.
        if (ParseAvi(bytes, facts, error)) {
            bytes = BuildDeviceClip(facts, brokenClipSizes);
        }
    }
    file.data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return true;
}

const DspFile* DspMemory::Find(uint32_t number) const {
    // The pointer goes into files_, so Add(), EraseAll() or Load() can invalidate it.
    for (const auto& f : files_) {
        if (f.number == number) {
            return &f;
        }
    }
    return nullptr;
}

uint32_t DspMemory::Used() const {
    // Summed in 64 bits and capped, so a large total cannot wrap to a small one.
    uint64_t used = 0;
    for (const auto& f : files_) {
        used += f.data->size();
    }
    return static_cast<uint32_t>(std::min<uint64_t>(used, 0xFFFFFFFFu));
}

uint32_t DspMemory::Free() const {
    uint32_t used = Used();
    return used >= size_ ? 0 : size_ - used;
}

bool DspMemory::Add(DspFile file) {
    if (file.data->size() > Free()) {
        return false;
    }
    // The counter replaces any number the caller set; a refused file uses up none.
    file.number = nextNumber_++;
    files_.push_back(std::move(file));
    return true;
}

void DspMemory::EraseAll(bool resetCounter) {
    files_.clear();
    if (resetCounter) {
        nextNumber_ = 1;
    }
}

bool DspMemory::Load(const DeviceSpec& spec, std::string& error) {
    files_.clear();
    nextNumber_ = spec.firstNumber == 0 ? 1 : spec.firstNumber;
    struct Source {
        std::string name;
        std::vector<uint8_t> bytes;
        std::time_t modified;
    };
    std::vector<Source> sources;
    if (!spec.dspFiles.empty()) {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::vector<fs::path> paths;
        for (const auto& entry : fs::directory_iterator(spec.dspFiles, ec)) {
            if (entry.is_regular_file()) {
                paths.push_back(entry.path());
            }
        }
        if (ec) {
            error = "cannot list " + spec.dspFiles + ": " + ec.message();
            return false;
        }
        // Directory order is unspecified; sorting makes the numbers given to unnumbered files
        // repeatable.
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(path, ec)));
            std::ifstream(path, std::ios::binary)
                .read(reinterpret_cast<char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            // The file clock may have another epoch, so the stamp is carried over as its distance
            // from now.
            auto stamp = fs::last_write_time(path, ec);
            auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                stamp - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
            sources.push_back({path.filename().string(), std::move(bytes),
                               std::chrono::system_clock::to_time_t(system)});
        }
    } else if (spec.demoFiles) {
        for (const auto& demo : DemoFiles()) {
            sources.push_back(
                {demo.name, std::vector<uint8_t>(demo.data, demo.data + demo.size), 0});
        }
    }
    uint64_t used = 0;
    for (auto& source : sources) {
        DspFile file;
        bool numbered = false;
        if (!MakeDspFile(source.name, std::move(source.bytes), spec.clipBrokenSizes, file,
                         numbered)) {
            continue;
        }
        if (!numbered) {
            // Files without a device name take the next number and their
            // modification time as recording time (UTC).
            file.number = nextNumber_;
            std::tm utc{};
            gmtime_r(&source.modified, &utc);
            file.dayNumber = JulianDay(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
            file.seconds = static_cast<uint32_t>(utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec);
        }
        // Keeps the counter above the numbers taken so far: with a first number of 1, an
        // unnumbered file after 0007 gets 8.
        nextNumber_ = std::max(nextNumber_, file.number + 1);
        used += file.data->size();
        files_.push_back(std::move(file));
    }
    std::sort(files_.begin(), files_.end(),
              [](const DspFile& a, const DspFile& b) { return a.number < b.number; });
    // A folder larger than the configured memory makes the memory full.
    size_ = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(spec.memorySize, used), 0xFFFFFFFFu));
    return true;
}

} // namespace vadrel::sim
