/*
 * Connects the tests to the simulated USB chip by loading its library at run time and sending it
 * raw MPSSE commands. UseConfig has to run before a Host is constructed, because the environment
 * variable it sets names the device description. A Host opens the device, switches it to MPSSE
 * mode and keeps a shadow copy of line levels and directions, from which each pin command is
 * built. Transfer packs select, data and deselect into one write, then collects the reply through
 * Read, and Handshake uses the same shadow state to wake the DSP.
 */
#include "SimHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vadrel::simtest {

namespace {

// F is deduced from the member, so the cast follows the signature declared in Api. A symbol the
// library lacks leaves the pointer null.
template <typename F> void Resolve(void* library, F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(library, name));
}

// Removes the scratch folder when the test program ends.
class ScratchCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing at the end of the run.
        std::filesystem::remove_all(ScratchDir(), ec);
    }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

} // namespace

const Api& Sim() {
    static const Api api = [] {
        Api a{};
        a.library = dlopen("libftd2xx.so", RTLD_NOW | RTLD_LOCAL);
        if (a.library == nullptr) {
            ADD_FAILURE() << "dlopen: " << dlerror();
            // Without the library the pointers stay null and any test would crash on its first
            // call, so the run ends here.
            std::abort();
        }
        Resolve(a.library, a.GetLibraryVersion, "FT_GetLibraryVersion");
        Resolve(a.library, a.Open, "FT_Open");
        Resolve(a.library, a.OpenEx, "FT_OpenEx");
        Resolve(a.library, a.Close, "FT_Close");
        Resolve(a.library, a.Read, "FT_Read");
        Resolve(a.library, a.Write, "FT_Write");
        Resolve(a.library, a.SetBitMode, "FT_SetBitMode");
        Resolve(a.library, a.SetTimeouts, "FT_SetTimeouts");
        Resolve(a.library, a.Purge, "FT_Purge");
        Resolve(a.library, a.GetQueueStatus, "FT_GetQueueStatus");
        Resolve(a.library, a.SetLatencyTimer, "FT_SetLatencyTimer");
        Resolve(a.library, a.SetUSBParameters, "FT_SetUSBParameters");
        Resolve(a.library, a.ListDevices, "FT_ListDevices");
        Resolve(a.library, a.ReadEE, "FT_ReadEE");
        Resolve(a.library, a.WriteEE, "FT_WriteEE");
        Resolve(a.library, a.EE_Program, "FT_EE_Program");
        Resolve(a.library, a.EE_Read, "FT_EE_Read");
        Resolve(a.library, a.EE_ReadEx, "FT_EE_ReadEx");
        Resolve(a.library, a.CyclePort, "FT_CyclePort");
        return a;
    }();
    return api;
}

std::string ScratchDir() {
    static const std::string dir = [] {
        // The process id keeps test programs running at the same time out of each other's files.
        std::string d = std::filesystem::temp_directory_path().string() + "/vadrel_sim_test_" +
                        std::to_string(getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string UseConfig(const std::string& text) {
    static std::atomic<int> counter{0};
    std::string path = ScratchDir() + "/config" + std::to_string(++counter) + ".ini";
    std::ofstream(path) << text;
    setenv("VADREL_SIM_CONFIG", path.c_str(), 1);
    return path;
}

std::vector<std::string> ListDescriptions() {
    std::vector<std::string> names;
    uint32_t count = 0;
    // This flag asks for just the number of devices; the one in the loop asks for a description by
    // index, with the index passed as the pointer value.
    if (Sim().ListDevices(&count, nullptr, 0x80000000u) != 0) {
        return names;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char buffer[64] = {};
        EXPECT_EQ(Sim().ListDevices(reinterpret_cast<void*>(uintptr_t(i)), buffer, 0x40000002u),
                  0u);
        names.emplace_back(buffer);
    }
    return names;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened first, because shifting a value of 0x80 or more by 24 would overflow
    // int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

Host::Host(const std::string& description) {
    const Api& a = Sim();
    if (a.OpenEx(const_cast<char*>(description.c_str()), 2, &handle_) != 0) {
        // A null handle makes ok() false and tells the destructor there is nothing to close.
        handle_ = nullptr;
        ADD_FAILURE() << "cannot open " << description;
        return;
    }
    a.SetLatencyTimer(handle_, 16);
    a.SetUSBParameters(handle_, 32768, 0);
    // Mode 0 resets the controller before mode 2 turns on MPSSE.
    a.SetBitMode(handle_, 0, 0);
    a.SetBitMode(handle_, 0, 2);
    a.SetTimeouts(handle_, 100, 100);
    // Lines as the device uses them: SK, DO, the three selects and reset out.
    directions_ = 0x0003 | (1 << kReset) | (1 << kCsMmc) | (1 << kCsDsp) | (1 << kCsNor);
    // Selects and reset idle high, as they act when low. The low byte is then 0x78 for levels and
    // 0x7B for directions.
    levels_ = (1 << kReset) | (1 << kCsMmc) | (1 << kCsDsp) | (1 << kCsNor);
    SendPins(false);
}

Host::~Host() {
    if (handle_ != nullptr) {
        Sim().Close(handle_);
    }
}

void Host::Write(const std::vector<uint8_t>& bytes) {
    uint32_t written = 0;
    ASSERT_EQ(
        Sim().Write(handle_, const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()), &written),
        0u);
    ASSERT_EQ(written, bytes.size());
}

uint32_t Host::Queued() {
    uint32_t n = 0;
    EXPECT_EQ(Sim().GetQueueStatus(handle_, &n), 0u);
    return n;
}

std::vector<uint8_t> Host::Read(size_t n) {
    std::vector<uint8_t> data(n);
    size_t got = 0;
    // A driver read can time out with fewer bytes, so it is repeated for the rest, up to 100
    // times. A shortfall fails the test and returns what arrived.
    for (int tries = 0; got < n && tries < 100; ++tries) {
        uint32_t returned = 0;
        EXPECT_EQ(Sim().Read(handle_, data.data() + got, uint32_t(n - got), &returned), 0u);
        got += returned;
    }
    EXPECT_EQ(got, n) << "short read";
    data.resize(got);
    return data;
}

void Host::SendPins(bool high) {
    if (high) {
        Write({0x82, uint8_t(levels_ >> 8), uint8_t(directions_ >> 8)});
    } else {
        Write({0x80, uint8_t(levels_), uint8_t(directions_)});
    }
}

void Host::Drive(int line, bool high) {
    // Driving a line also makes it an output, which undoes an earlier Release.
    directions_ |= uint16_t(1u << line);
    levels_ = high ? uint16_t(levels_ | (1u << line)) : uint16_t(levels_ & ~(1u << line));
    SendPins(line >= 8);
}

void Host::Release(int line) {
    directions_ &= uint16_t(~(1u << line));
    SendPins(line >= 8);
}

uint8_t Host::ReadLow() {
    Write({0x81});
    auto b = Read(1);
    return b.empty() ? 0 : b[0];
}

uint8_t Host::ReadHigh() {
    Write({0x83});
    auto b = Read(1);
    return b.empty() ? 0 : b[0];
}

std::vector<uint8_t> Host::Transfer(int cs, const std::vector<uint8_t>& out, size_t in) {
    std::vector<uint8_t> cmd;
    // Just the local copy has the select low; levels_ is untouched, so the closing pin command
    // restores it.
    uint16_t selected = uint16_t(levels_ & ~(1u << cs));
    cmd.insert(cmd.end(), {0x80, uint8_t(selected), uint8_t(directions_)});
    if (!out.empty()) {
        // MPSSE lengths are sent as count minus one, low byte first: 512 bytes become FF 01.
        size_t n = out.size() - 1;
        cmd.insert(cmd.end(), {0x11, uint8_t(n), uint8_t(n >> 8)});
        cmd.insert(cmd.end(), out.begin(), out.end());
    }
    if (in > 0) {
        size_t n = in - 1;
        // 0x87 sends the reply back at once instead of waiting for the latency timer.
        cmd.insert(cmd.end(), {0x20, uint8_t(n), uint8_t(n >> 8), 0x87});
    }
    cmd.insert(cmd.end(), {0x80, uint8_t(levels_), uint8_t(directions_)});
    Write(cmd);
    return in > 0 ? Read(in) : std::vector<uint8_t>();
}

int Host::Handshake(int polls) {
    Drive(kReset, true);
    // Going high first guarantees a falling edge on the select, whatever its state was.
    Drive(kCsDsp, true);
    Drive(kCsDsp, false);
    int seen = 0;
    for (int poll = 1; poll <= polls && seen == 0; ++poll) {
        if (ReadHigh() & 0x01) {
            seen = poll;
        }
    }
    // Raises the select again; otherwise Transfer would find it low in levels_ and could not
    // deselect.
    Drive(kCsDsp, true);
    return seen;
}

} // namespace vadrel::simtest
