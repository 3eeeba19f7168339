// The card fuzz target's entry over fixed seeds and deterministic mutations
// of them: every answer the card may give, in the regular suite.
#include <gtest/gtest.h>

#include <vector>

#include "card/fuzz/CardFuzzEntry.h"

namespace vadrel {
namespace {

std::vector<std::vector<uint8_t>> Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    seeds.push_back({}); // a well-behaved card, three single-block reads
    // 1 MHz, a 1536-byte buffer, one partition entry, then well-behaved.
    seeds.push_back({0xFF, 0x40, 1, 5, 100, 2, 0});
    // The same, then answers and operations that vary.
    std::vector<uint8_t> varied = seeds.back();
    for (uint32_t i = 0; i < 160; ++i)
        varied.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
    seeds.push_back(varied);
    return seeds;
}

TEST(CardFuzzTest, SeedsAndMutationsKeepEveryRule) {
    const uint8_t values[] = {0x00, 0x01, 0x05, 0x7F, 0x80, 0xC8, 0xE5, 0xF1, 0xFE, 0xFF};
    int runs = 0;
    for (const auto& seed : Seeds()) {
        EXPECT_EQ(test::RunCardFuzzInput(seed.data(), seed.size()), "");
        // Every byte of the seed, and the first bytes past it, set to each value.
        for (size_t at = 0; at < seed.size() + 24; ++at) {
            for (uint8_t value : values) {
                std::vector<uint8_t> input = seed;
                if (input.size() <= at)
                    input.resize(at + 1, 0);
                input[at] = value;
                ASSERT_EQ(test::RunCardFuzzInput(input.data(), input.size()), "")
                    << "seed of " << seed.size() << " bytes, byte " << at << " = " << int(value);
                ++runs;
            }
        }
    }
    // And inputs from a fixed pseudo-random sequence.
    uint32_t x = 12345;
    for (int n = 0; n < 300; ++n) {
        std::vector<uint8_t> input(32 + n % 200);
        for (auto& b : input) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        ASSERT_EQ(test::RunCardFuzzInput(input.data(), input.size()), "") << "random input " << n;
        ++runs;
    }
    EXPECT_GT(runs, 2000);
}

} // namespace
} // namespace vadrel
