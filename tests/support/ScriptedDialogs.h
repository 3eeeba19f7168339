// Answers the window's questions from a script and records every message,
// so GUI tests never block on a modal box.
#pragma once

#include "app/FrameDialogs.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vadrel {

class ScriptedDialogs : public FrameDialogs {
public:
    struct Shown {
        std::string text;
        std::string caption;
        // For a question: the answer its default button gives.
        DialogAnswer defaultAnswer = DialogAnswer::Cancel;
    };

    void ShowMessage(const wxString& text, const wxString& caption) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            shown.push_back({text.ToStdString(), caption.ToStdString()});
        }
        if (onShown)
            onShown(text.ToStdString());
    }
    DialogAnswer AskYesNo(const wxString& text, const wxString& caption, bool defaultYes) override {
        return Next(text, caption, defaultYes ? DialogAnswer::Yes : DialogAnswer::No);
    }
    DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) override {
        return Next(text, caption, DialogAnswer::Cancel);
    }
    bool ChooseDirectory(wxWindow*, const wxString& message, const wxString&,
                         wxString& chosen) override {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back({message.ToStdString(), "directory"});
        if (directories.empty())
            return false;
        chosen = directories.front();
        directories.pop_front();
        return true;
    }
    bool ChooseFile(wxWindow*, const wxString& title, const wxString&, bool, wxString& path,
                    int& filterIndex) override {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back({title.ToStdString(), "file"});
        if (files.empty())
            return false;
        path = files.front().first;
        filterIndex = files.front().second;
        files.pop_front();
        return true;
    }

    // The settings dialog: `settingsEdit` plays the user's part and tells
    // whether the dialog ends with OK.
    bool RunSettings(wxWindow*, ProgramSettings* settings, DeviceConfig* config) override {
        ++settingsRuns;
        if (!settingsEdit)
            return false;
        return settingsEdit(*settings, *config);
    }
    std::function<bool(ProgramSettings&, DeviceConfig&)> settingsEdit;
    int settingsRuns = 0;

    std::vector<Shown> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    std::vector<Shown> Questions() {
        std::lock_guard<std::mutex> lock(mutex);
        return asked;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        shown.clear();
        asked.clear();
    }

    // Called with the text of every message or question while the asker
    // waits, on the asker's thread (a worker's, for its own boxes): a test
    // can act while a run stands still at that box.
    std::function<void(const std::string& text)> onShown;

    // Scripted answers, used in order; a question beyond the script is answered No.
    std::deque<DialogAnswer> answers;
    std::deque<wxString> directories;
    std::deque<std::pair<wxString, int>> files;

private:
    DialogAnswer Next(const wxString& text, const wxString& caption, DialogAnswer defaultAnswer) {
        if (onShown)
            onShown(text.ToStdString());
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back({text.ToStdString(), caption.ToStdString(), defaultAnswer});
        if (answers.empty())
            return DialogAnswer::No;
        const DialogAnswer a = answers.front();
        answers.pop_front();
        return a;
    }

    std::mutex mutex;
    std::vector<Shown> shown;
    std::vector<Shown> asked;
};

} // namespace vadrel
