// Everything the main window asks or tells the user through a modal box.
// The window and its workers go through this interface only, so tests can
// answer with a script and the command line never sees a box.
#pragma once

#include "device/UserDialogs.h"
#include "params/DeviceParameters.h"
#include "params/ProgramSettings.h"

#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class wxWindow;

namespace vadrel {

class FrameDialogs : public UserDialogs {
public:
    // A directory chosen in the directory dialog; false on Cancel.
    virtual bool ChooseDirectory(wxWindow* parent, const wxString& message,
                                 const wxString& defaultPath, wxString& chosen) = 0;
    // A file chosen in the file dialog; false on Cancel. `filterIndex` tells
    // which wildcard entry was selected.
    virtual bool ChooseFile(wxWindow* parent, const wxString& title, const wxString& wildcard,
                            bool save, wxString& path, int& filterIndex) = 0;
    // Runs the settings dialog on the window's records; true on OK.
    virtual bool RunSettings(wxWindow* parent, ProgramSettings* settings, DeviceConfig* config) = 0;
    // The end of the window's life: questions still open or asked later by a
    // worker are answered with their safe choice at once.
    virtual void Close() {}
};

// Message boxes of the toolkit. Called from a worker thread, the box is shown
// on the GUI thread and the worker waits for the answer.
class MessageBoxDialogs : public FrameDialogs,
                          public std::enable_shared_from_this<MessageBoxDialogs> {
public:
    void ShowMessage(const wxString& text, const wxString& caption) override;
    DialogAnswer AskYesNo(const wxString& text, const wxString& caption, bool defaultYes) override;
    DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) override;
    bool ChooseDirectory(wxWindow* parent, const wxString& message, const wxString& defaultPath,
                         wxString& chosen) override;
    bool ChooseFile(wxWindow* parent, const wxString& title, const wxString& wildcard, bool save,
                    wxString& path, int& filterIndex) override;
    bool RunSettings(wxWindow* parent, ProgramSettings* settings, DeviceConfig* config) override;
    void Close() override;

private:
    // Runs `show` on the GUI thread and waits for its answer; `fallback`
    // when the window is closing.
    int OnGuiThread(int fallback, std::function<int()> show);

    struct Pending;
    std::mutex mutex;
    std::condition_variable answered;
    bool closing = false;
};

} // namespace vadrel
