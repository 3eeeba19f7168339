// A main window against the simulated world, its modal questions answered
// by a script: the base of the window tests that open one window at a time.
#pragma once

#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vadrel {

// Chooses what a download does with an existing local file, through the
// settings dialog as a user would (`dialogs` answers for the dialog).
inline void ChooseOverwriteMode(VadrelFrame* frame, ScriptedDialogs& dialogs, int32_t mode) {
    dialogs.settingsEdit = [mode](ProgramSettings& settings, DeviceConfig&) {
        settings.overwriteMode = mode;
        settings.overwriteModeChanged = 1;
        return true;
    };
    FrameProbe(frame).Command(ID_SETTINGS);
}

class SimFrameTest : public ::testing::Test {
protected:
    // A new window on a world described by `description`.
    void OpenWorld(const std::string& description) {
        world.Describe(description);
        dialogs = std::make_shared<ScriptedDialogs>();
        frame = FrameProbe::OpenFrame(dialogs);
    }
    void TearDown() override { CloseFrame(); }
    void CloseFrame() {
        if (frame != nullptr) {
            frame->Close(true);
            FrameProbe::Yield();
            frame = nullptr;
        }
    }
    // Connects to the first listed device as the submenu entry would.
    void ConnectFirst() {
        FrameProbe w(frame);
        ASSERT_FALSE(w.ConnectEntries().empty());
        w.Command(w.ConnectEntries().front().first);
    }
    bool WaitForWorker() {
        return FrameProbe::WaitFor([this] { return !frame->WorkerRunning(); });
    }

    SimWorld world;
    std::shared_ptr<ScriptedDialogs> dialogs;
    VadrelFrame* frame = nullptr;
};

} // namespace vadrel
