// The D2XX binding as Windows does it: FTD2XX.dll found by LoadLibrary on the
// program's search path (the simulator stands in for the chip maker's
// library), its entry points resolved, the demo device listed and both
// channels opened and prepared. Nothing looks for libftdi1 here.
#include "link/SpiLink.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vadrel {
namespace {

TEST(WindowsLink, Ftd2xxDllIsLoadedByItsWindowsName) {
    EXPECT_STREQ(kD2xxLibraryName, "FTD2XX.dll");
    EXPECT_FALSE(kFtdi1Provided);
    SpiLink link{};
    ASSERT_EQ(LinkLoad(link), kLinkOk);
    EXPECT_EQ(LinkLibraryDescription(link).rfind("D2XX ", 0), 0u) << LinkLibraryDescription(link);
    LinkUnload(link);
}

TEST(WindowsLink, TheLibreFtdiProviderIsAbsent) {
    SpiLink link{};
    LinkSetProvider(LinkProvider::kLibftdi);
    EXPECT_EQ(LinkLoad(link), kLinkError);
    LinkSetProvider(LinkProvider::kAuto);
    EXPECT_EQ(LinkLoadFtdi1From(link, kFtdi1LibraryName), kLinkError);
    EXPECT_FALSE(LinkIsLoaded(link));
}

TEST(WindowsLink, TheDemoDeviceIsListedAndBothChannelsOpen) {
    SpiLink a{}, b{};
    const std::vector<LinkDevice> devices = LinkListDevices(a);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_FALSE(devices[0].name.empty());
    ASSERT_EQ(LinkLoad(b), kLinkOk);
    ASSERT_EQ(LinkOpen(a, LinkChannelDescription(devices[0].name, 'A').c_str()), kLinkOk);
    EXPECT_EQ(LinkOpen(b, LinkChannelDescription(devices[0].name, 'B').c_str()), kLinkOk);
    EXPECT_EQ(LinkInitMpsse(a), kLinkOk);
    LinkClose(b);
    LinkClose(a);
    EXPECT_FALSE(LinkIsOpen(a));
    LinkUnload(b);
    LinkUnload(a);
}

TEST(WindowsLink, WithoutTheLibraryOnTheSearchPathNothingLoads) {
    // The simulator's folder is on the search path only through WINEPATH
    // (PATH inside wine); a name that is nowhere fails cleanly.
    SpiLink link{};
    EXPECT_EQ(LinkLoadFrom(link, "FTD2XX-missing.dll"), kLinkError);
    EXPECT_FALSE(LinkIsLoaded(link));
}

} // namespace
} // namespace vadrel
