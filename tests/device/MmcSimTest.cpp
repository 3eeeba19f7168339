// The memory card interface through the simulated device: a slow card, and a
// link that fails while the card starts.
#include "device/MMCInterface.h"
#include "SimDevice.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vadrel::test {
namespace {

class MmcSim : public SimDevice {
protected:
    // A FAT16 card image holding one file of `size` bytes.
    std::string MakeCard(const std::string& name, size_t size) {
        const std::string image = scratch + "/card.img";
        content.resize(size);
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        WriteFile(scratch + "/" + name, content);
        const std::string command = "mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null && " +
                                    "MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + scratch + "/" +
                                    name + "' ::";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return image;
    }
    std::vector<uint8_t> content;
    ScriptedDialogs dialogs;
};

TEST_F(MmcSim, ACardWithALongStatedAccessTimeReads) {
    // TAAC 0x7F states 80 ms. The card takes 60000 byte times (80 ms at
    // 6 MHz) before every data block: beyond a time-out cut to 16 bits, within
    // ten times its stated time.
    const std::string image = MakeCard("SLOW.JPG", 70000);
    Start("destmemory = 0\ncard_image = " + image + "\ncard_taac = 0x7F\ncard_read_gap = 60000");
    MMCInterface card(nullptr, 5, 4, 6, 8, 6000000, &link, &dialogs);
    ASSERT_EQ(card.Connect(), kDeviceOk);
    wxArrayString names, sizes;
    ASSERT_EQ(card.GetFileList(wxString(), names, sizes), kDeviceOk);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "SLOW.JPG");
    const std::string target = MakeFolder("out");
    ASSERT_EQ(card.DownloadFile(target, "SLOW.JPG", 0), kDeviceOk);
    std::ifstream in(target + "/SLOW.JPG", std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == content);
    card.Disconnect(0);
}

TEST_F(MmcSim, ALinkFailureEndsTheCardStartUpAtOnce) {
    const std::string image = MakeCard("A.JPG", 100);
    Start("destmemory = 0\ncard_image = " + image);
    // Every USB read fails from the first GO_IDLE_STATE frame on (its
    // command byte and argument; the search compares plain characters).
    FailReadsAfter(std::string("\x40\x00\x00\x00\x00", 5));
    MMCInterface card(nullptr, 5, 4, 6, 8, 6000000, &link, &dialogs);
    EXPECT_EQ(card.Connect(), kDeviceError);
    // One attempt, not one per retry of a card that seems busy.
    const SpiTraffic traffic = Traffic();
    EXPECT_EQ(traffic.Count(std::string("\x40\x00\x00\x00\x00\x95", 6)), 1u);
    EXPECT_EQ(traffic.Count(std::string("\x41\x00\x00\x00\x00\x95", 6)), 0u);
}

} // namespace
} // namespace vadrel::test
