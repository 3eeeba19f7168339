#include "device/fuzz/DspFuzz.h"

#include "common/ByteOrder.h"
#include "device/DspProtocol.h"
#include "device/LocalFile.h"
#include "device/NANDInterface.h"
#include "link/FakeD2xx.h"

#include <wx/log.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace vadrel::testdsp {

namespace {

constexpr int kCsDsp = 4, kReset = 6, kReady = 8, kClock = 6000000;
// Files downloaded per session: enough to reach every part of the download.
constexpr size_t kDownloadsPerSession = 4;
// What one answer byte may cost the session at most (a poll of 10 ms and an
// erase pause of 100 ms), and what the failing steps of a session may cost
// besides (each gives up within a few seconds of its own limits).
constexpr uint64_t kMsPerAnswerByte = 120;
constexpr uint64_t kMsForFailures = 300000;

struct Sink : ProgressSink {
    void WorkFile(const wxString&) override {}
    void DownloadProgress(int) override {}
    void WorkFinished(int) override {}
};

// The DSP: every byte a read command clocks in is the next input byte; once
// the input is used up the chip sends nothing more (reads give up).
struct Answers {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    std::vector<std::vector<uint8_t>> reads; // what each read command got
};

// A scratch folder per process: <base>/out is the download folder; nothing
// else may appear in <base>.
const std::string& Sandbox() {
    static const std::string base = [] {
        char pattern[] = "/tmp/vadrel-dspfuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string path = made != nullptr ? made : "/tmp";
        mkdir((path + "/out").c_str(), 0700);
        return path;
    }();
    return base;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes a successful download wrote: everything read after the file
// header (the 20-byte read) of this download.
std::vector<uint8_t> DeliveredData(const Answers& answers, size_t firstRead) {
    std::vector<uint8_t> data;
    bool afterHeader = false;
    for (size_t i = firstRead; i < answers.reads.size(); ++i) {
        if (afterHeader)
            data.insert(data.end(), answers.reads[i].begin(), answers.reads[i].end());
        else if (answers.reads[i].size() == dsp::kFileHeaderSize)
            afterHeader = true;
    }
    return data;
}

std::string CheckFolder(const std::set<std::string>& listed) {
    const std::string out = Sandbox() + "/out";
    for (const std::string& name : Entries(Sandbox()))
        if (name != "out")
            return "created outside the download folder: " + name;
    std::string broken;
    for (const std::string& name : Entries(out)) {
        const std::string path = out + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            broken = "not a plain file in the download folder: " + name;
        else if (listed.count(name) == 0)
            broken = "a file under a name the listing did not give: " + name;
        unlink(path.c_str());
        rmdir(path.c_str());
    }
    return broken;
}

std::string RunSession(NANDInterface& nand, Answers& answers, std::set<std::string>& unique,
                       size_t& downloaded) {
    const std::string out = Sandbox() + "/out";
    if (nand.Connect() != kDeviceOk)
        return "";
    wxArrayString names, sizes;
    const int listed = nand.GetFileList("", names, sizes);
    if (listed != kDeviceOk && (!names.empty() || !sizes.empty()))
        return "a failed listing handed out names";
    if (names.size() != sizes.size())
        return "names and sizes differ in number";
    for (const wxString& name : names) {
        if (!IsPlainFileName(name))
            return "a listed name that is not a plain file name: " + name.ToStdString();
        if (!unique.insert(name.ToStdString()).second)
            return "a name listed twice: " + name.ToStdString();
    }
    for (size_t i = 0; i < names.size() && i < kDownloadsPerSession; ++i) {
        const size_t firstRead = answers.reads.size();
        // A clip whose repair failed is kept as it came: it counts as a
        // file that arrived.
        const int result = nand.DownloadFile(out, names[i], kOverwriteModeReplace);
        if (result != kDownloadDone && result != kDownloadRepairFailed)
            continue;
        ++downloaded;
        const std::string name = names[i].ToStdString();
        const bool clip = name.size() > 4 && name.compare(name.size() - 4, 4, ".avi") == 0;
        // A clip is rewritten by its repair; every other file is as sent.
        if (!clip && ReadAll(out + "/" + name) != DeliveredData(answers, firstRead))
            return "downloaded file differs from what the DSP sent: " + name;
    }
    nand.SetTime(2454000, 0x0E0509);
    nand.DeleteFile("", "");
    nand.ReleaseWithAction(kDisconnectRecordPicture);
    return "";
}

void PutEntry(std::vector<uint8_t>& s, uint32_t number, const char* type, uint32_t size) {
    uint8_t e[dsp::kEntrySize] = {};
    Store32LE(e + dsp::kEntryNumberOffset, number);
    std::memcpy(e + dsp::kEntryTypeOffset, type, std::min<size_t>(std::strlen(type), 3));
    Store32LE(e + dsp::kEntryTimeOffset, (14u << 12) | (5u << 6) | 9u);
    Store32LE(e + dsp::kEntryDateOffset, 2454000);
    Store32LE(e + dsp::kEntrySizeOffset, size);
    s.insert(s.end(), e, e + sizeof e);
}

void PutHeader(std::vector<uint8_t>& s, const char* header) {
    s.push_back('w');
    s.push_back(dsp::kStartToken);
    s.insert(s.end(), header, header + 3);
}

void PutVersion(std::vector<uint8_t>& s) {
    PutHeader(s, "QWV");
    uint8_t words[12];
    Store32LE(words, 0x01000203);
    Store32LE(words + 4, 64u << 20);
    Store32LE(words + 8, 60u << 20);
    s.insert(s.end(), words, words + sizeof words);
}

struct SeedFile {
    uint32_t number;
    const char* type;
    uint32_t size;
};

std::vector<uint8_t> Seed(const std::vector<SeedFile>& files) {
    std::vector<uint8_t> s;
    PutVersion(s);
    PutHeader(s, "QWN");
    for (size_t i = 0; i <= files.size(); i += dsp::kEntriesPerBlock) {
        s.push_back('w');
        s.push_back(dsp::kReadyByte);
        std::vector<uint8_t> block;
        for (size_t k = i; k < files.size() && k < i + dsp::kEntriesPerBlock; ++k)
            PutEntry(block, files[k].number, files[k].type, files[k].size);
        block.resize(dsp::kNameBlockSize, 0); // the end mark and the unused rest
        s.insert(s.end(), block.begin(), block.end());
    }
    for (size_t i = 0; i < files.size() && i < kDownloadsPerSession; ++i) {
        PutHeader(s, "QWF");
        PutEntry(s, files[i].number, files[i].type, files[i].size);
        for (uint32_t b = 0; b < files[i].size; ++b)
            s.push_back(static_cast<uint8_t>(b * 13 + i));
    }
    PutHeader(s, "QWT");
    s.push_back('w');
    s.push_back(dsp::kReadyByte);
    PutVersion(s);
    return s;
}

} // namespace

std::string CheckDspSession(const uint8_t* data, size_t size, size_t* downloaded) {
    wxLogNull quiet; // the protocol's debug lines
    Answers answers{data, size, 0, {}};
    SpiLink link;
    test::FakeChip chip;
    test::AttachFake(link, chip);
    chip.gpioHighInput = 0xFF; // the ready line is high
    chip.answers = [&answers](uint32_t length) {
        if (answers.at + length > answers.size)
            return false;
        answers.reads.emplace_back(answers.data + answers.at, answers.data + answers.at + length);
        return true;
    };
    chip.miso = [&answers] { return answers.data[answers.at++]; };
    Sink sink;
    std::string broken;
    std::set<std::string> listed;
    {
        NANDInterface nand(&sink, kCsDsp, kCsDsp, kReset, kReady, kClock, &link);
        size_t count = 0;
        broken = RunSession(nand, answers, listed, count);
        if (downloaded != nullptr)
            *downloaded = count;
    }
    // Always: it also empties the folder for the next case.
    const std::string folder = CheckFolder(listed);
    if (broken.empty())
        broken = folder;
    const uint64_t limit = kMsPerAnswerByte * size + kMsForFailures;
    if (broken.empty() && link.hookedMs > limit)
        broken = "the session waited " + std::to_string(link.hookedMs) + " ms, more than " +
                 std::to_string(limit);
    return broken;
}

std::vector<std::vector<uint8_t>> DspSeeds() {
    return {
        Seed({{1, "jpg", 700}, {2, "avi", 300}, {10000, "jpg", 64}}),
        Seed({}),
        Seed({{12, "jpg", 61441}}),
        Seed({{1, "jpg", 5},
              {2, "jpg", 6},
              {3, "jpg", 7},
              {4, "jpg", 8},
              {5, "jpg", 9},
              {6, "jpg", 1},
              {7, "jpg", 1},
              {8, "jpg", 1},
              {9, "jpg", 1},
              {10, "jpg", 1},
              {11, "jpg", 1},
              {12, "jpg", 1},
              {13, "jpg", 1},
              {14, "jpg", 1},
              {15, "jpg", 1},
              {16, "jpg", 1},
              {17, "/..", 1}}),
    };
}

} // namespace vadrel::testdsp
