// The cable pulled at the k-th USB call with traffic, for k along every
// operation the device offers, through vadrel-cli: each run ends soon after
// the unplug with one message and exit status 1, loses nothing on the disk
// or the card, and says when the parameter record may be incomplete.
#include "cli/Cli.h"
#include "link/SpiLink.h"
#include "support/CliRun.h"
#include "support/DiskFiles.h"
#include "support/FsckRule.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace vadrel {
namespace {

constexpr const char* kDisconnected = "The device was disconnected.";
constexpr const char* kRecordIncomplete = "The parameters may have been written only in part";
// The longest time from the unplug to the end of the command.
constexpr double kMostMs = 2000;
// Points of each sweep; a clean run with fewer calls is swept at every call.
constexpr int kPoints = 24;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

using test::ReadFile;
using test::Tree;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + seed + (i >> 9));
    return bytes;
}

using test::FsckProblems;

// The links' waits, timed: the world answers at once, so the links sleep
// through this hook, which sleeps nothing and notes each wait with the
// steady clock's time; the time after an instant is the real time since
// then plus the waits noted after it.
struct Waits {
    std::mutex mutex;
    std::vector<std::pair<int64_t, uint32_t>> noted; // steady µs, ms waited

    static int64_t NowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static void Note(void* context, uint32_t ms) {
        auto* self = static_cast<Waits*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->noted.emplace_back(NowUs(), ms);
    }
    double MsSince(int64_t fromUs, int64_t toUs) {
        std::lock_guard<std::mutex> lock(mutex);
        double ms = static_cast<double>(toUs - fromUs) / 1000.0;
        for (const auto& w : noted)
            if (w.first >= fromUs)
                ms += w.second;
        return ms;
    }
};

enum class Judge { kNothing, kDownload, kCard, kRecord };

struct Operation {
    const char* name;
    bool card;                     // the device records to its card
    std::vector<std::string> args; // "@OUT" stands for the download folder
    Judge judge;
};

class CliUnplug : public ::testing::Test {
protected:
    void SetUp() override {
        library = dlopen(SimWorld::LibraryName(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
        memory = world.Folder("memory");
        nandFiles = {{"0001_20061102_091500.jpg", Pattern(40000, 1)},
                     {"0002_20061102_091501.jpg", Pattern(3000, 2)},
                     {"0003_20061102_091502.jpg", Pattern(70000, 3)}};
        for (const auto& f : nandFiles)
            std::ofstream(memory + "/" + f.first, std::ios::binary) << f.second;
        cardFiles = {{"DCIM/100ABCDE/PICT0001.JPG", Pattern(30000, 4)},
                     {"DCIM/100ABCDE/PICT0002.JPG", Pattern(2000, 5)},
                     {"ROOT.JPG", Pattern(500, 6)}};
        fresh = world.Directory() + "/fresh.img";
        image = world.Directory() + "/card.img";
        flash = world.Directory() + "/flash.bin";
        trace = world.Directory() + "/trace.txt";
        const std::string sources = world.Folder("sources");
        ASSERT_EQ(Shell("mkfs.fat -F 16 -s 1 -C '" + fresh + "' 8192 >/dev/null"), 0);
        ASSERT_EQ(Shell("mmd -i '" + fresh + "' ::DCIM ::DCIM/100ABCDE"), 0);
        for (const auto& f : cardFiles) {
            const std::string local = sources + "/" + std::to_string(f.second.size());
            std::ofstream(local, std::ios::binary) << f.second;
            ASSERT_EQ(Shell("mcopy -m -i '" + fresh + "' '" + local + "' '::" + f.first + "'"), 0);
        }
    }
    void TearDown() override {
        if (library != nullptr)
            dlclose(library);
    }

    // A fresh device (memory, card, flash) that is unplugged at call k (0: never).
    void Fresh(const Operation& op, long k) {
        std::filesystem::copy_file(fresh, image, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(flash);
        std::filesystem::remove(trace);
        Describe(op, k);
    }
    void Describe(const Operation& op, long k) {
        std::string text = "[sim]\ntrace = " + trace +
                           "\n[device]\nname = Vadrel\ndsp_files = " + memory +
                           "\nnor_file = " + flash + "\ncard_image = " + image + "\n";
        if (op.card)
            text += "destmemory = 0\n";
        if (k > 0)
            text += "unplug_at = " + std::to_string(k) + "\n";
        world.Describe(text);
        LinkSetDefaultSleep(&Waits::Note, &waits);
    }
    std::vector<std::string> Args(const Operation& op, const std::string& out) const {
        std::vector<std::string> args{"--quiet"};
        for (const std::string& a : op.args)
            args.push_back(a == "@OUT" ? out : a);
        return args;
    }
    // The USB calls with traffic the trace shows, and the instant of the unplug.
    static long TrafficCalls(const std::string& text) {
        long n = 0;
        for (const std::string& line : Lines(text))
            n += line.rfind("FT_Write(", 0) == 0 || line.rfind("FT_Read(", 0) == 0 ||
                         line.rfind("libusb bulk OUT(", 0) == 0 ||
                         line.rfind("libusb bulk IN(", 0) == 0
                     ? 1
                     : 0;
        return n;
    }
    static bool UnplugInstant(const std::string& text, int64_t& us) {
        const size_t at = text.find(" at steady ");
        if (text.find("unplugged (unplug_at") == std::string::npos || at == std::string::npos)
            return false;
        us = std::stoll(text.substr(at + 11));
        return true;
    }

    void Sweep(const Operation& op);

    SimWorld world;
    Waits waits;
    void* library = nullptr;
    std::string memory, fresh, image, flash, trace;
    std::map<std::string, std::string> nandFiles, cardFiles;
    double longestMs = 0;
};

// The card's files as mtools reads them.
std::map<std::string, std::string> CardTree(const std::string& image, const std::string& scratch,
                                            const std::map<std::string, std::string>& names) {
    std::map<std::string, std::string> files;
    for (const auto& f : names)
        if (Shell("mcopy -n -o -i '" + image + "' '::" + f.first + "' '" + scratch +
                  "' 2>/dev/null") == 0)
            files[f.first] = ReadFile(scratch);
    return files;
}

void CliUnplug::Sweep(const Operation& op) {
    const std::string older = "older local file";
    const std::map<std::string, std::string>& expected = op.card ? cardFiles : nandFiles;
    const std::string keptName = op.card ? "ROOT.JPG" : "0002_20061102_091501.jpg";
    // The clean run: how many calls there are to pull the cable at.
    Fresh(op, 0);
    const std::string cleanOut = world.Folder(std::string(op.name) + "-clean");
    const CliResult clean = Cli(Args(op, cleanOut));
    ASSERT_EQ(clean.status, kCliOk) << op.name << ": " << clean.err;
    const long calls = TrafficCalls(ReadFile(trace));
    ASSERT_GT(calls, 3) << op.name;
    const long step = std::max(1L, calls / kPoints);
    std::vector<long> points;
    for (long k = 1; k <= calls; k += step)
        points.push_back(k);
    if (points.back() != calls)
        points.push_back(calls);
    int runs = 0;
    for (long k : points) {
        SCOPED_TRACE(std::string(op.name) + ", unplugged at call " + std::to_string(k) + " of " +
                     std::to_string(calls));
        ++runs;
        Fresh(op, k);
        const std::string out = world.Directory() + "/" + op.name + "-" + std::to_string(k);
        std::filesystem::create_directories(out);
        std::ofstream(out + "/" + keptName, std::ios::binary) << older;
        {
            std::lock_guard<std::mutex> lock(waits.mutex);
            waits.noted.clear();
        }
        const CliResult r = Cli(Args(op, out));
        const int64_t endUs = Waits::NowUs();

        EXPECT_EQ(r.status, kCliFailed) << r.err;
        const std::vector<std::string> said = Lines(r.err);
        ASSERT_EQ(said.size(), 1u) << r.err;
        const std::string message = "vadrel-cli: " + op.args[0] + ": " + kDisconnected;
        EXPECT_EQ(said[0].substr(0, message.size()), message);
        const std::string more = said[0].substr(std::min(said[0].size(), message.size()));
        EXPECT_TRUE(more.empty() ||
                    (op.judge == Judge::kRecord && more.find(kRecordIncomplete) == 1))
            << more;
        int64_t unplugUs = 0;
        ASSERT_TRUE(UnplugInstant(ReadFile(trace), unplugUs)) << "the cable was never pulled";
        const double ms = waits.MsSince(unplugUs, endUs);
        longestMs = std::max(longestMs, ms);
        EXPECT_LE(ms, kMostMs) << "from the unplug to the end of the command";

        // Nothing lost on the disk: every file under a final name is whole,
        // the older local file is kept or replaced whole, nothing hidden is left.
        if (op.judge == Judge::kDownload) {
            for (const auto& f : Tree(out)) {
                const std::string base = f.first.substr(f.first.rfind('/') + 1);
                EXPECT_NE(base[0], '.') << "left behind: " << f.first;
                const auto want = expected.find(f.first);
                if (f.first == keptName && f.second == older)
                    continue;
                ASSERT_NE(want, expected.end()) << "not a file of the device: " << f.first;
                EXPECT_EQ(f.second.size(), want->second.size()) << f.first;
                EXPECT_TRUE(f.second == want->second) << "not whole: " << f.first;
            }
        }
        // The card: the rule for an interrupted write, and every file that
        // was not to be deleted as it was.
        if (op.card) {
            EXPECT_EQ(FsckProblems(image), "");
            const auto left = CardTree(image, world.Directory() + "/mcopy.out", cardFiles);
            for (const auto& f : cardFiles) {
                const bool deleting =
                    op.args[0] == "delete" &&
                    std::find(op.args.begin(), op.args.end(), f.first) != op.args.end();
                if (left.count(f.first) == 0) {
                    EXPECT_TRUE(deleting) << "lost: " << f.first;
                    continue;
                }
                EXPECT_TRUE(left.at(f.first) == f.second) << "changed: " << f.first;
            }
        }
        // The record: the next connect finds it valid, or invalid (and then
        // the run said that it may be incomplete); never a third thing.
        if (op.judge == Judge::kRecord) {
            Describe(op, 0);
            const CliResult next = Cli({"--quiet", "info"});
            if (next.status != kCliOk) {
                EXPECT_NE(next.err.find("the device parameters are invalid"), std::string::npos)
                    << next.err;
                EXPECT_NE(said[0].find(kRecordIncomplete), std::string::npos)
                    << "an invalid record was left without saying so";
            }
        }
        if (::testing::Test::HasFatalFailure())
            return;
    }
    std::printf(
        "unplug sweep %s (%s): %d runs over %ld calls, longest %.0f ms from unplug to end\n",
        op.name, SimWorld::LibraryName(), runs, calls, longestMs);
}

TEST_F(CliUnplug, Connect) {
    Sweep({"connect", false, {"info"}, Judge::kNothing});
}
TEST_F(CliUnplug, CardConnect) {
    Sweep({"card-connect", true, {"info"}, Judge::kNothing});
}
TEST_F(CliUnplug, Listing) {
    Sweep({"listing", true, {"list", "-r"}, Judge::kNothing});
}
TEST_F(CliUnplug, DownloadFromBuiltInMemory) {
    Sweep(
        {"download", false, {"download", "-o", "@OUT", "--overwrite", "always"}, Judge::kDownload});
}
TEST_F(CliUnplug, DownloadFromCard) {
    Sweep({"card-download",
           true,
           {"download", "-o", "@OUT", "-r", "--folders", "none", "--overwrite", "always"},
           Judge::kDownload});
}
TEST_F(CliUnplug, CardDelete) {
    Sweep({"card-delete",
           true,
           {"delete", "DCIM/100ABCDE/PICT0001.JPG", "ROOT.JPG"},
           Judge::kNothing});
}
TEST_F(CliUnplug, Erase) {
    Sweep({"erase", false, {"erase", "--yes"}, Judge::kNothing});
}
TEST_F(CliUnplug, ParameterWrite) {
    Sweep({"parameters", false, {"config", "set", "JpegQuality=55"}, Judge::kRecord});
}
TEST_F(CliUnplug, Rename) {
    Sweep({"rename", false, {"rename", "Renamed"}, Judge::kNothing});
}
TEST_F(CliUnplug, Clock) {
    Sweep({"clock", false, {"set-time"}, Judge::kNothing});
}
TEST_F(CliUnplug, Recording) {
    Sweep({"recording", false, {"record", "picture"}, Judge::kNothing});
}

} // namespace
} // namespace vadrel
