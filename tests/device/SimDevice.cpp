/*
 * Runs a device test against a simulator: a config file in a scratch folder, named in an
 * environment variable, sets up the simulated device, and wrappers placed in the link's operation
 * table log writes, count sleeps and fail reads on demand. The log and the failure switches are
 * file-level state shared by the fixtures, so SetUp resets them before each test. Start must run
 * before traffic is recorded; Traffic then decodes the logged writes into SPI data and read
 * lengths.
 */
#include "SimDevice.h"

#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vadrel::test {

namespace {

// The provider's real operations and the record the shims keep. The shims
// sit in the link's provider table, so they see the traffic of whichever
// USB library the test runs on.
LinkOps real{};
std::vector<std::vector<uint8_t>>* writeLog = nullptr;

std::string failReadsAfter; // reads fail once a write carried this text
bool readsFailing = false;

bool RecordingWrite(SpiLink& link, const uint8_t* bytes, uint32_t length) {
    writeLog->emplace_back(bytes, bytes + length);
    // The search covers one write at a time, so text split over two writes does not trigger the
    // failure. The matching write itself still goes out.
    if (!failReadsAfter.empty() && std::search(bytes, bytes + length, failReadsAfter.begin(),
                                               failReadsAfter.end()) != bytes + length)
        readsFailing = true;
    return real.write(link, bytes, length);
}

bool FailableTake(SpiLink& link, uint8_t* destination, uint32_t max, uint32_t& got) {
    got = 0;
    // Once reads are failing the real operation is not called, and the caller sees false with zero
    // bytes got.
    return !readsFailing && real.take(link, destination, max, got);
}

bool FailableRead(SpiLink& link, uint8_t* destination, uint32_t length, uint32_t& got) {
    got = 0;
    return !readsFailing && real.read(link, destination, length, got);
}

std::vector<std::vector<uint8_t>> writes;

void CountSleep(void* context, uint32_t ms) {
    ++(*static_cast<std::map<uint32_t, int>*>(context))[ms];
}

} // namespace

size_t SpiTraffic::Count(const std::string& text) const {
    size_t count = 0;
    // Empty text would otherwise match at every position.
    if (text.empty() || mosi.size() < text.size())
        return 0;
    // Advancing one byte at a time counts overlapping matches: "aa" in "aaa" gives 2.
    for (size_t i = 0; i + text.size() <= mosi.size(); ++i) {
        if (std::equal(text.begin(), text.end(), mosi.begin() + i,
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            ++count;
    }
    return count;
}

void SimDevice::SetUp() {
    wxLog::EnableLogging(false); // the protocol's debug lines
    char pattern[] = "/tmp/vadrel_device_test_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch = pattern;
    writes.clear();
    writeLog = &writes;
    failReadsAfter.clear();
    readsFailing = false;
}

void SimDevice::TearDown() {
    LinkClose(link);
    LinkUnload(link);
    unsetenv("VADREL_SIM_CONFIG");
    std::string command = "rm -rf '" + scratch + "'";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "could not remove " << scratch;
}

void SimDevice::Start(const std::string& deviceLines, const std::string& simLines) {
    const std::string config = scratch + "/world.cfg";
    std::ofstream out(config);
    out << "[sim]\n" << simLines << "\n[device]\n" << deviceLines << "\n";
    // Closing flushes the text to disk before the library is loaded.
    out.close();
    setenv("VADREL_SIM_CONFIG", config.c_str(), 1);

    ASSERT_EQ(LinkLoad(link), kLinkOk) << "simulator library not on the loader path";
    std::vector<LinkDevice> devices = LinkListDevices(link);
    ASSERT_FALSE(devices.empty());
    ASSERT_EQ(LinkOpen(link, LinkChannelDescription(devices[0].name, 'A').c_str()), kLinkOk);
    ASSERT_EQ(LinkInitMpsse(link), kLinkOk);
    // Saved before the table is changed; otherwise the wrappers would call themselves. Opening and
    // MPSSE setup are already done, so their writes are not logged.
    real = link.ops;
    link.ops.write = RecordingWrite;
    link.ops.take = FailableTake;
    link.ops.read = FailableRead;
    link.sleep = CountSleep;
    link.sleepContext = &sleeps;
    ClearRecord();
}

std::string SimDevice::MakeFolder(const std::string& name) {
    std::string path = scratch + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
}

void SimDevice::WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void SimDevice::FailReadsAfter(const std::string& text) {
    failReadsAfter = text;
}

void SimDevice::FailReadsNow() {
    readsFailing = true;
}

SpiTraffic SimDevice::Traffic() const {
    SpiTraffic t;
    for (const std::vector<uint8_t>& w : writes) {
        // Decoding restarts with each write, so a command is expected to lie whole within one.
        size_t i = 0;
        while (i < w.size()) {
            uint8_t op = w[i++];
            switch (op) {
            case kMpsseSetLowByte:
            case kMpsseSetHighByte:
            case kMpsseSetClockDivisor:
                // Skips the two operand bytes so they are not taken for opcodes.
                i += 2;
                break;
            case kMpsseWriteBytesOutFalling: {
                // The length field is low byte first and holds the count minus one: 4, 0 means 5
                // bytes.
                size_t n = (w[i] | (w[i + 1] << 8)) + 1u;
                i += 2;
                t.mosi.insert(t.mosi.end(), w.begin() + i, w.begin() + i + n);
                i += n;
                break;
            }
            case kMpsseReadBytesInRising:
                t.readLengths.push_back((w[i] | (w[i + 1] << 8)) + 1u);
                i += 2;
                break;
            default: // reads of GPIO, send immediate, loop-back, bad commands
                break;
            }
        }
    }
    return t;
}

int SimDevice::SleepsOf(uint32_t ms) const {
    auto it = sleeps.find(ms);
    return it == sleeps.end() ? 0 : it->second;
}

// Leaves read failures armed; only SetUp clears those.
void SimDevice::ClearRecord() {
    writes.clear();
    sleeps.clear();
}

} // namespace vadrel::test
