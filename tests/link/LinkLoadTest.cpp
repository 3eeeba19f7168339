// Loading the library by name: the version rule and the required and
// optional entry points, with small stand-in libraries built for the test.
#include "link/SpiLink.h"

#include <gtest/gtest.h>

namespace vadrel {
namespace {

// One library and what loading it must give. hasCyclePort is also false for refused libraries,
// since their table must be left empty.
struct LoadCase {
    const char* library;
    int expected;
    bool hasCyclePort;
};

// A missing FT_CyclePort is tolerated and leaves a null pointer, while a missing FT_EE_ReadEx
// refuses the whole library.
TEST(LinkLoad, LoadingTable) {
    const LoadCase cases[] = {
        {FAKE_D2XX_CURRENT, kLinkOk, true},
        {FAKE_D2XX_LINUX_1_00, kLinkOk, true},
        {FAKE_D2XX_TOO_OLD, kLinkError, false},
        {FAKE_D2XX_NO_CYCLEPORT, kLinkOk, false},
        {FAKE_D2XX_NO_EE_READEX, kLinkError, false},
        {"/nonexistent/libftd2xx.so", kLinkError, false},
    };
    for (const LoadCase& c : cases) {
        SpiLink link;
        EXPECT_EQ(LinkLoadFrom(link, c.library), c.expected) << c.library;
        EXPECT_EQ(LinkIsLoaded(link), c.expected == kLinkOk) << c.library;
        EXPECT_EQ(link.ft.FT_CyclePort != nullptr, c.hasCyclePort) << c.library;
        if (c.expected == kLinkOk) {
            EXPECT_NE(link.ft.FT_EE_ReadEx, nullptr);
            EXPECT_NE(link.ft.FT_Open, nullptr);
        } else {
            EXPECT_EQ(link.ft.FT_GetLibraryVersion, nullptr) << "a refused library leaves nothing";
            EXPECT_EQ(link.ft.FT_Open, nullptr);
        }
        // Runs after refused loads too, so unloading must cope with a link that never got a
        // library.
        LinkUnload(link);
        EXPECT_FALSE(LinkIsLoaded(link));
        EXPECT_EQ(link.ft.FT_Write, nullptr);
    }
}

TEST(LinkLoad, WithoutCyclePortRenamingCannotReEnumerate) {
    SpiLink link;
    ASSERT_EQ(LinkLoadFrom(link, FAKE_D2XX_NO_CYCLEPORT), kLinkOk);
    ASSERT_EQ(LinkOpen(link, "Vadrel A"), kLinkError) << "the stand-in opens nothing";
    link.handle = &link; // pretend a channel is open
    EXPECT_EQ(LinkCyclePort(link), kLinkError);
    // The planted handle is taken back before unloading, so that it cannot be treated as an open
    // channel.
    link.handle = nullptr;
    LinkUnload(link);
}

TEST(LinkLoad, UnloadClearsTheDirectionShadow) {
    SpiLink link;
    ASSERT_EQ(LinkLoadFrom(link, FAKE_D2XX_CURRENT), kLinkOk);
    link.direction = 0x0173;
    LinkUnload(link);
    EXPECT_EQ(link.direction, 0);
    LinkUnload(link); // nothing loaded: nothing happens
}

// The provider choice: the texts of the setting and of --usb, and what a
// load under each choice binds when only a D2XX library exists.
TEST(LinkLoad, ProviderChoiceTexts) {
    // Names match exactly, case included. Where `known` is false the provider column is not
    // checked.
    const struct {
        const char* text;
        bool known;
        LinkProvider provider;
    } cases[] = {
        {"auto", true, LinkProvider::kAuto},       {"d2xx", true, LinkProvider::kD2xx},
        {"libftdi", true, LinkProvider::kLibftdi}, {"libftdi1", false, LinkProvider::kAuto},
        {"D2XX", false, LinkProvider::kAuto},      {"", false, LinkProvider::kAuto},
    };
    for (const auto& c : cases) {
        LinkProvider parsed = LinkProvider::kAuto;
        EXPECT_EQ(LinkParseProvider(c.text, parsed), c.known) << c.text;
        if (c.known) {
            EXPECT_EQ(parsed, c.provider) << c.text;
            EXPECT_STREQ(LinkProviderName(parsed), c.text);
        }
    }
}

// Both failed loads must leave the link usable, which the D2XX load on the same link then proves.
TEST(LinkLoad, ALibraryWithoutLibftdi1EntryPointsIsNotBoundAsIt) {
    SpiLink link;
    EXPECT_EQ(LinkLoadFtdi1From(link, FAKE_D2XX_CURRENT), kLinkError);
    EXPECT_FALSE(LinkIsLoaded(link));
    EXPECT_EQ(link.ft.FT_Open, nullptr);
    EXPECT_EQ(LinkLibraryDescription(link), "");
    EXPECT_EQ(LinkLoadFtdi1From(link, "/nonexistent/libftdi1.so.2"), kLinkError);
    ASSERT_EQ(LinkLoadFrom(link, FAKE_D2XX_CURRENT), kLinkOk);
    EXPECT_EQ(link.provider, LinkProvider::kD2xx);
    // The text comes from the hex digits of the version word: 0x030115 reads as 3, 01 and 15.
    EXPECT_EQ(LinkLibraryDescription(link), "D2XX 3.01.15");
    LinkUnload(link);
    EXPECT_EQ(LinkLibraryDescription(link), "");
}

} // namespace
} // namespace vadrel
