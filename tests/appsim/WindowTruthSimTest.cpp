// The window against the simulated device: every command ends in a state
// that matches what the user was told, and the device name is read whole and
// programmed only when the user typed one.
#include "session/DeviceSession.h"
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace vadrel {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class WindowTruth : public ::testing::Test {
protected:
    // A world with a trace file; `device` holds the [device] keys.
    void Open(const std::string& device) {
        trace = world.Directory() + "/trace-" + std::to_string(++worlds) + ".txt";
        world.Describe("[sim]\ntrace = " + trace + "\n[device]\n" + device);
        dialogs = std::make_shared<ScriptedDialogs>();
        frame = new VadrelFrame(nullptr, "Vadrel picture download and control", dialogs);
        frame->Show();
        FrameProbe::Yield();
    }
    void TearDown() override { CloseFrame(); }
    void CloseFrame() {
        if (frame != nullptr) {
            frame->Close(true);
            FrameProbe::Yield();
            frame = nullptr;
        }
    }
    void ConnectFirst() {
        FrameProbe w(frame);
        ASSERT_FALSE(w.ConnectEntries().empty());
        w.Command(w.ConnectEntries().front().first);
    }
    int Programs() const { return Count(ReadText(trace), "EEPROM programmed"); }
    // The disconnected window, ready for a scan and a new connect.
    static void ExpectDisconnected(const FrameProbe& w) {
        EXPECT_EQ(w.Title(), "Vadrel picture download and control");
        EXPECT_EQ(w.Status(1), "disconnected");
        EXPECT_TRUE(w.Enabled(ID_SCAN_DEVICES));
        EXPECT_TRUE(w.Enabled(ID_CONNECT_MENU));
        EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
        EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
        EXPECT_EQ(w.Rows(), 0);
    }

    SimWorld world;
    std::string trace;
    int worlds = 0;
    std::shared_ptr<ScriptedDialogs> dialogs;
    VadrelFrame* frame = nullptr;
};

const std::string kLongName = "Garden camera at the north gate";        // 31 characters
const std::string kNewLongName = "Recorder in the back yard, shed 2";  // 33 characters

TEST_F(WindowTruth, LongNameWithAFailingPortCycleIsProgrammedOnceAndNeverAgainUnasked) {
    Open("name = " + kLongName + "\nfault_cycle_port = 1\n");
    ConnectFirst();
    FrameProbe w(frame);
    ASSERT_EQ(w.Title(), "Vadrel - connected to " + kLongName + " ");
    std::string offered;
    dialogs->settingsEdit = [&offered](ProgramSettings&, DeviceConfig& config) {
        offered = config.DeviceName;
        SetDeviceName(config, kNewLongName.c_str());
        config.DeviceNameChanged = 1;
        return true;
    };
    w.Command(ID_SETTINGS);
    EXPECT_EQ(offered, kLongName) << "the name is read whole";
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, "Please disconnect and reconnect device.");
    EXPECT_EQ(dialogs->Messages()[0].caption, "Error reconnecting to device.");
    EXPECT_EQ(Programs(), 1);
    EXPECT_NE(ReadText(trace).find("description \"" + kNewLongName + "\""), std::string::npos);
    EXPECT_EQ(frame->Config().DeviceNameChanged, 0) << "the name was programmed";
    // The message asks for a reconnect: the window has let go of the device.
    ExpectDisconnected(w);

    // Back again (the listing keeps the old name until the device
    // re-enumerates); OK in the settings touching nothing programs nothing.
    ConnectFirst();
    ASSERT_EQ(w.Status(1), "connected");
    dialogs->Clear();
    dialogs->settingsEdit = [&offered](ProgramSettings&, DeviceConfig& config) {
        offered = config.DeviceName;
        return true;
    };
    w.Command(ID_SETTINGS);
    EXPECT_EQ(offered, kNewLongName);
    EXPECT_EQ(Programs(), 1) << "a name the user did not type was programmed";
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_EQ(w.Title(), "Vadrel - connected to " + kLongName + " ");
    EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
}

TEST_F(WindowTruth, DefaultsForADeviceWhoseNameCannotBeReadProgramNoName) {
    Open("name = Vadrel\nfault_ee_read = 1\nfault_record = invalid\n");
    ConnectFirst();  // refused: the record is invalid
    FrameProbe w(frame);
    dialogs->Clear();
    dialogs->answers.push_back(DialogAnswer::Yes);  // choose the defaults
    dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
        EXPECT_EQ(config.DeviceNameValid, 0);
        return true;  // OK, touching nothing
    };
    w.Command(ID_SETTINGS);
    EXPECT_EQ(Programs(), 0);
    EXPECT_EQ(frame->Config().DeviceNameChanged, 0);
    EXPECT_EQ(frame->Config().ParametersChanged, 0) << "the defaults were written";
    EXPECT_TRUE(dialogs->Messages().empty());
}

// Each way a rename ends: one message, and the window in the state it
// describes.
struct RenameCase {
    const char* fault;
    const char* text;
    const char* caption;
    bool connectedAfter;
    const char* listedAfter;  // the submenu's entry after the command
};

TEST_F(WindowTruth, ARenameSaysOneThingAndTheWindowMatchesIt) {
    const RenameCase cases[] = {
        {"", "Please scan for new USB devices and reconnect to device", "Message", false,
         "Porch "},
        {"fault_cycle_port = 1\n", "Please disconnect and reconnect device.",
         "Error reconnecting to device.", false, "Vadrel "},
        {"fault_ee_program = 1\n", "The new device name could not be written to the device.",
         "Error", true, "Vadrel "},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.text);
        Open(std::string("name = Vadrel\n") + c.fault);
        ConnectFirst();
        FrameProbe w(frame);
        dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
            SetDeviceName(config, "Porch");
            config.DeviceNameChanged = 1;
            return true;
        };
        w.Command(ID_SETTINGS);
        FrameProbe::Yield();
        ASSERT_EQ(dialogs->Messages().size(), 1u);
        EXPECT_EQ(dialogs->Messages()[0].text, c.text);
        EXPECT_EQ(dialogs->Messages()[0].caption, c.caption);
        if (c.connectedAfter) {
            EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel ");
            EXPECT_FALSE(w.Enabled(ID_SCAN_DEVICES));
            EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
        } else {
            ExpectDisconnected(w);
        }
        ASSERT_EQ(w.ConnectEntries().size(), 1u);
        EXPECT_EQ(w.ConnectEntries()[0].second, c.listedAfter);
        CloseFrame();
    }
}

} // namespace
} // namespace vadrel
