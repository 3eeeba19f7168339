// Drives the device interfaces through the simulated device: each fixture
// writes a device description, loads the simulator library through the
// loader path, opens channel A and records every USB write and every sleep.
#pragma once

#include "device/UserDialogs.h"
#include "link/SpiLink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vadrel::test {

// What the program sent: the SPI data bytes in order, and the lengths of the
// SPI reads it asked for.
struct SpiTraffic {
    std::vector<uint8_t> mosi;
    std::vector<uint32_t> readLengths;
    size_t Count(const std::string& text) const;
};

class SimDevice : public ::testing::Test {
public:
    // Every USB read fails from now on (until the next test).
    static void FailReadsNow();

protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the simulator with `deviceLines` ("key = value" lines of the
    // [device] section) and opens the device. Fails the test when it cannot.
    void Start(const std::string& deviceLines, const std::string& simLines = "");
    // A folder in the test's scratch directory.
    std::string MakeFolder(const std::string& name);
    void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

    // Every USB read fails once a write has carried `text`.
    void FailReadsAfter(const std::string& text);

    SpiTraffic Traffic() const;
    int SleepsOf(uint32_t ms) const;
    void ClearRecord();

    SpiLink link;
    std::string scratch;
    std::map<uint32_t, int> sleeps; // duration -> count
};

// Scripted answers for the questions the device layer asks.
class ScriptedDialogs : public UserDialogs {
public:
    void ShowMessage(const wxString& text, const wxString& caption) override {
        messages.push_back(caption + ": " + text);
    }
    DialogAnswer AskYesNo(const wxString& text, const wxString&, bool) override {
        questions.push_back(text);
        return answers.empty() ? DialogAnswer::No : Next();
    }
    DialogAnswer AskYesNoCancel(const wxString& text, const wxString&) override {
        questions.push_back(text);
        return answers.empty() ? DialogAnswer::Cancel : Next();
    }
    std::vector<DialogAnswer> answers;
    std::vector<wxString> messages;
    std::vector<wxString> questions;

private:
    DialogAnswer Next() {
        DialogAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

} // namespace vadrel::test
