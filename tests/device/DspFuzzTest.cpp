// The DSP fuzz target's checks over deterministic mutations of well-formed
// answer streams, so the regular (sanitized) suite exercises them.
#include "device/fuzz/DspFuzz.h"

#include "common/ByteOrder.h"
#include "device/DspProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vadrel::testdsp {
namespace {

using Bytes = std::vector<uint8_t>;

class Mutator {
public:
    explicit Mutator(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }

    uint32_t Interesting(size_t streamSize) {
        static const uint32_t kValues[] = {
            0, 1, 2, 3, 20, 61439, 61440, 61441, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 10000};
        switch (Below(3)) {
        case 0:
            return kValues[Below(sizeof kValues / sizeof kValues[0])];
        case 1:
            return static_cast<uint32_t>(Below(streamSize + 16));
        default:
            return static_cast<uint32_t>(Next());
        }
    }

    void Mutate(Bytes& b) {
        static const uint8_t kProtocolBytes[] = {'K', 'Q', 'W', 'V',  'N', 'F', 'T',
                                                 'w', 'r', 0,   0xFF, '/', '.', 'b'};
        switch (Below(8)) {
        case 0:
            if (!b.empty())
                b[Below(b.size())] ^= static_cast<uint8_t>(1u << Below(8));
            break;
        case 1: // a number, a size, a date (entries and headers are u32 fields)
            if (b.size() >= 4)
                Store32LE(&b[Below(b.size() - 3)], Interesting(b.size()));
            break;
        case 2: // a token, header letter or name byte where another was
            if (!b.empty())
                b[Below(b.size())] = kProtocolBytes[Below(sizeof kProtocolBytes)];
            break;
        case 3:
            b.resize(Below(b.size() + 1));
            break;
        case 4:
            for (size_t n = Below(600); n > 0; --n)
                b.insert(b.begin() + static_cast<long>(Below(b.size() + 1)),
                         static_cast<uint8_t>(Next()));
            break;
        case 5: { // cut a span out of the middle
            const size_t at = Below(b.size() + 1);
            const size_t n = Below(b.size() - at + 1);
            b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
            break;
        }
        case 6: { // repeat a span (a block or a reply twice)
            if (b.empty())
                break;
            const size_t at = Below(b.size());
            const size_t n = Below(std::min<size_t>(b.size() - at, 600) + 1);
            const Bytes span(b.begin() + static_cast<long>(at),
                             b.begin() + static_cast<long>(at + n));
            b.insert(b.begin() + static_cast<long>(at), span.begin(), span.end());
            break;
        }
        default: // busy bytes before an answer
            for (size_t n = Below(120), at = Below(b.size() + 1); n > 0; --n)
                b.insert(b.begin() + static_cast<long>(at), 'w');
            break;
        }
    }

private:
    uint64_t state_;
};

TEST(DspFuzz, SeedsDownloadTheirFiles) {
    const auto seeds = DspSeeds();
    size_t total = 0;
    for (const Bytes& seed : seeds) {
        size_t downloaded = 0;
        ASSERT_EQ(CheckDspSession(seed.data(), seed.size(), &downloaded), "");
        total += downloaded;
    }
    // Three files, none, one, and four of the long listing.
    EXPECT_EQ(total, 8u);
}

TEST(DspFuzz, FileHeaderOfAnotherTypeIsNotTakenForTheListedFile) {
    // Found by the fuzzer: a file listed as a picture whose header says clip
    // was downloaded and "repaired". It must fail instead.
    Bytes bytes = DspSeeds()[2]; // one picture of 61441 bytes
    const uint8_t header[] = {'Q', 'W', 'F'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(header), std::end(header));
    ASSERT_NE(at, bytes.end());
    std::memcpy(&*(at + 3 + dsp::kEntryTypeOffset), "avi", 3);
    size_t downloaded = 1;
    EXPECT_EQ(CheckDspSession(bytes.data(), bytes.size(), &downloaded), "");
    EXPECT_EQ(downloaded, 0u);
}

TEST(DspFuzz, DeterministicMutationsKeepEveryPromise) {
    const auto seeds = DspSeeds();
    Mutator mutator(0xD5B0F022u);
    int withDownloads = 0;
    int withoutDownloads = 0;
    for (int i = 0; i < 400; ++i) {
        Bytes bytes = seeds[static_cast<size_t>(i) % seeds.size()];
        for (size_t n = 1 + mutator.Below(3); n > 0; --n)
            mutator.Mutate(bytes);
        size_t downloaded = 0;
        ASSERT_EQ(CheckDspSession(bytes.data(), bytes.size(), &downloaded), "") << "mutation " << i;
        (downloaded > 0 ? withDownloads : withoutDownloads)++;
    }
    // The mutations must reach the downloads and break them too, or they
    // test little.
    EXPECT_GT(withDownloads, 40);
    EXPECT_GT(withoutDownloads, 40);
}

} // namespace
} // namespace vadrel::testdsp
