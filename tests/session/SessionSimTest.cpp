// The session's connect sequence against the simulated device: whatever
// step fails, nothing of the attempt stays connected, and the next attempt
// runs from the start. Also the restart of a card taken out and put back.
#include "device/DeviceInterface.h"
#include "session/DeviceSession.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vadrel {
namespace {

// Each callback does nothing, but the class still inherits RequestCancel and ClearCancel from
// ProgressSink, which the cancel test drives.
class NoProgress : public ProgressSink {
public:
    void WorkFile(const wxString&) override {}
    void DownloadProgress(int) override {}
    void WorkFinished(int) override {}
};

// Hands back the raw status of std::system, which is 0 only if the shell ran and the command ended
// with 0. Callers put paths in single quotes themselves.
int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// A FAT16 card image holding one picture.
std::string CardImage(SimWorld& world, const std::string& name) {
    const std::string image = world.Directory() + "/" + name;
    const std::string picture = world.Directory() + "/picture.jpg";
    // The temporary stream is destroyed at the end of this statement, so all 5000 bytes are
    // flushed and the file is closed before mcopy reads it.
    std::ofstream(picture, std::ios::binary) << std::string(5000, 'p');
    // With -C mkfs.fat creates the image itself and refuses a file that already exists, so a name
    // can be used only once per world. The size is in blocks of 1024 bytes: 20480 makes 20 MiB.
    EXPECT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
    EXPECT_EQ(Shell("mcopy -i '" + image + "' '" + picture + "' ::PIC00001.JPG"), 0);
    return image;
}

struct FailedConnect {
    const char* what;
    std::string description; // the device with its fault
    ConnectOutcome outcome;
    bool linkStaysOpen; // a record to repair keeps channel A for the settings
};

TEST(SessionConnect, AfterEveryFailureTheNextConnectStartsFromTheBeginning) {
    SimWorld world;
    const std::string image = CardImage(world, "card.img");
    const std::string zeros = world.Directory() + "/zeros.img";
    // The file reads as 10 MiB of zeros, so there is something to serve as a card but no boot
    // sector in it to mount.
    ASSERT_EQ(Shell("truncate -s 10M '" + zeros + "'"), 0);
    const std::string nand = "[device]\nname = Vadrel\n";
    const std::string card = nand + "destmemory = 0\ncard_image = " + image + "\n";
    const FailedConnect cases[] = {
        {"no device", "", ConnectOutcome::kLinkFailed, false},
        {"configuration flash silent", nand + "fault_ready = never\n",
         ConnectOutcome::kParametersUnreachable, false},
        {"record unreadable", nand + "nor_type = 1\n", ConnectOutcome::kParametersUnreadable, true},
        {"record invalid", nand + "fault_record = invalid\n", ConnectOutcome::kParametersInvalid,
         true},
        {"version reply stays wrong", nand + "fault_version_header = 5\n",
         ConnectOutcome::kMemoryFailed, false},
        {"card target without a card", nand + "destmemory = 0\n", ConnectOutcome::kMemoryFailed,
         false},
        {"card that does not start", card + "fault_card_op_cond = 1\n",
         ConnectOutcome::kMemoryFailed, false},
        {"card without a file system", nand + "destmemory = 0\ncard_image = " + zeros + "\n",
         ConnectOutcome::kMemoryFailed, false},
    };
    // World and card image are shared by the rows, while the session is new for each one, so no
    // row inherits state from the row before.
    for (const FailedConnect& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken from the row's own text, so a row aimed at the card also recovers on the card. The
        // row without a card, for example, gets card.img in its second description, and the row
        // with zeros.img has it exchanged for card.img.
        const bool toCard = c.description.find("destmemory = 0") != std::string::npos;
        NoProgress progress;
        DeviceSession session(&progress, nullptr);
        DeviceConfig config{};
        world.Describe(c.description);
        EXPECT_EQ(session.Connect("Vadrel ", config), c.outcome);
        EXPECT_EQ(session.Device(), nullptr) << "no interface is kept";
        EXPECT_FALSE(session.IsConnected());
        // Has to be read before the second Connect, which opens the link again in every row.
        EXPECT_EQ(LinkIsOpen(session.LinkA()), c.linkStaysOpen);

        // The fault gone, the same session connects.
        world.Describe(toCard ? card : nand);
        ASSERT_EQ(session.Connect("Vadrel ", config), ConnectOutcome::kConnected);
        ASSERT_NE(session.Device(), nullptr);
        EXPECT_EQ(session.TargetIsCard(), toCard);
        std::vector<ListedFile> files;
        EXPECT_EQ(session.Device()->GetFiles(files), kDeviceOk);
        // The card holds just the one picture CardImage copied; the simulated built-in memory
        // lists four files without being told to.
        EXPECT_EQ(files.size(), toCard ? 1u : 4u);
    }
}

TEST(SessionConnect, ACancelBetweenTheStepsLeavesNothingOpen) {
    SimWorld world;
    world.Describe("[device]\nname = Vadrel\n");
    NoProgress progress;
    DeviceSession session(&progress, nullptr);
    DeviceConfig config{};
    // The request is made before Connect is called and stands until ClearCancel, so the second
    // Connect below runs only because it was withdrawn.
    progress.RequestCancel();
    EXPECT_EQ(session.Connect("Vadrel ", config), ConnectOutcome::kCancelled);
    EXPECT_EQ(session.Device(), nullptr);
    EXPECT_FALSE(LinkIsOpen(session.LinkA()));
    progress.ClearCancel();
    EXPECT_EQ(session.Connect("Vadrel ", config), ConnectOutcome::kConnected);
}

TEST(SessionCard, RestartAfterTheCardWasTakenOutAndPutBack) {
    SimWorld world;
    const std::string image = CardImage(world, "card.img");
    const std::string slot = world.Directory() + "/card-in-slot";
    // The existence of this file is what stands for a card in the slot; its content plays no part.
    // Removing it takes the card out, while the image keeps its data.
    std::ofstream(slot) << "";
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image +
                   "\ncard_slot = " + slot + "\n");
    NoProgress progress;
    DeviceSession session(&progress, nullptr);
    DeviceConfig config{};
    ASSERT_EQ(session.Connect("Vadrel ", config), ConnectOutcome::kConnected);

    std::remove(slot.c_str()); // taken out
    EXPECT_EQ(session.RestartCard(), CardStart::kNoCard);
    EXPECT_FALSE(session.IsConnected());
    std::vector<ListedFile> files;
    // Unlike after a failed Connect, the interface is still there once the card is gone, and it
    // answers with an error instead of a listing.
    EXPECT_NE(session.Device()->GetFiles(files), kDeviceOk);

    // Another file was put onto the card meanwhile; then it goes back in.
    const std::string more = world.Directory() + "/more.jpg";
    std::ofstream(more, std::ios::binary) << std::string(3000, 'm');
    // Written while the slot is empty, so the count of 2 below can come only from reading the card
    // afresh; a listing kept from before would give 1.
    ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + more + "' ::PIC00002.JPG"), 0);
    std::ofstream(slot) << "";
    EXPECT_EQ(session.RestartCard(), CardStart::kReady);
    EXPECT_TRUE(session.IsConnected());
    // Emptied so that the count does not depend on what the failed call above left behind.
    files.clear();
    ASSERT_EQ(session.Device()->GetFiles(files), kDeviceOk);
    EXPECT_EQ(files.size(), 2u);

    // A card whose file system is gone starts but cannot be mounted.
    std::remove(slot.c_str());
    // Run with the slot empty so that the session meets the missing card before the image changes
    // under it. The result, kNoCard, was already checked above.
    session.RestartCard();
    // Only the first 512 bytes, the boot sector, are wiped. Without conv=notrunc dd would also cut
    // the image down to that one sector.
    ASSERT_EQ(Shell("dd if=/dev/zero of='" + image + "' bs=512 count=1 conv=notrunc 2>/dev/null"),
              0);
    std::ofstream(slot) << "";
    EXPECT_EQ(session.RestartCard(), CardStart::kNoFileSystem);
    EXPECT_FALSE(session.IsConnected());
}

TEST(SessionCard, RestartWithoutACardConnection) {
    SimWorld world;
    world.Describe("[device]\nname = Vadrel\n");
    NoProgress progress;
    DeviceSession session(&progress, nullptr);
    EXPECT_EQ(session.RestartCard(), CardStart::kNotConnected);
    DeviceConfig config{};
    ASSERT_EQ(session.Connect("Vadrel ", config), ConnectOutcome::kConnected);
    // The refusal must not cost the working connection, which is why IsConnected is asked again
    // afterwards.
    EXPECT_EQ(session.RestartCard(), CardStart::kNotConnected) << "the built-in memory";
    EXPECT_TRUE(session.IsConnected());
}

} // namespace
} // namespace vadrel
