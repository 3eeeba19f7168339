#include "device/DeviceInterface.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vadrel {
namespace {

// Every failure with a reason of its own says it in words, each its own;
// success and a plain failure add nothing after the name.
TEST(DeviceResultText, EveryReasonHasItsOwnText) {
    const int reasons[] = {kDeviceListUnbounded, kDeviceNotReady,       kDeviceNoRecording,
                           kDeviceNoSuchFile,    kDeviceNoSuchFolder,   kDeviceInvalidName,
                           kDeviceReadOnly,      kDeviceFolderNotEmpty, kDeviceCardFault,
                           kDeviceDamaged,       kDeviceListIncomplete};
    std::set<std::string> texts;
    for (int reason : reasons) {
        const std::string text = DeviceResultText(reason);
        EXPECT_FALSE(text.empty()) << reason;
        EXPECT_TRUE(texts.insert(text).second) << reason << ": " << text;
    }
    EXPECT_STREQ(DeviceResultText(kDeviceOk), "");
    EXPECT_STREQ(DeviceResultText(kDeviceError), "");
    EXPECT_STREQ(DeviceResultText(12345), "");
}

} // namespace
} // namespace vadrel
