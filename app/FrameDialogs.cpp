/*
 * Shows the modal boxes and lets a worker thread ask a question and block until it is answered.
 * Messages and yes/no questions pass through OnGuiThread, which queues the box on the main thread
 * and waits on a condition variable; one mutex guards the closing flag and the answers. Close sets
 * that flag for good and wakes waiting workers. The directory, file and settings dialogs open
 * directly, so they must be called on the main thread.
 */
#include "app/FrameDialogs.h"

#include "app/Catalogs.h"
#include "app/ConfigFileDialogs.h"
#include "settings/Accessible.h"
#include "settings/SettingsDialog.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

namespace vadrel {

// Shared by the worker and the queued call: on closing the worker may return while its box is
// still open, and the answer is written here later.
struct MessageBoxDialogs::Pending {
    bool done = false;
    int answer = 0;
};

int MessageBoxDialogs::OnGuiThread(int fallback, std::function<int()> show) {
    // The main thread must not queue and wait: it would block the event loop that has to run the
    // queued call.
    if (wxThread::IsMain())
        return show();
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing)
            return fallback;
    }
    // The box may still be queued when the window goes: the call holds the
    // dialogs object alive until it has run.
    auto self = shared_from_this();
    wxTheApp->CallAfter([self, this, pending, show, fallback] {
        bool skip;
        {
            std::lock_guard<std::mutex> lock(mutex);
            skip = closing;
        }
        // The mutex is not held while the box is open. Close, called from the box's own event
        // loop, would otherwise wait for a lock its own thread holds.
        const int answer = skip ? fallback : show();
        std::lock_guard<std::mutex> lock(mutex);
        pending->answer = answer;
        pending->done = true;
        answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    answered.wait(lock, [&] { return pending->done || closing; });
    // A given answer wins over closing: if wxID_YES was stored before Close woke the worker,
    // AskYesNo still returns Yes.
    return pending->done ? pending->answer : fallback;
}

void MessageBoxDialogs::Close() {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
    answered.notify_all();
}

void MessageBoxDialogs::ShowMessage(const wxString& text, const wxString& caption) {
    // The texts are captured by value because an open box can outlast the worker's call and its
    // strings.
    OnGuiThread(0, [text, caption] {
        ShowMessageBox(text, caption, wxOK | wxCENTRE);
        return 0;
    });
}

namespace {

DialogAnswer AnswerOf(int id) {
    switch (id) {
    case wxID_YES:
        return DialogAnswer::Yes;
    case wxID_NO:
        return DialogAnswer::No;
    // Any id other than yes or no counts as Cancel.
    default:
        return DialogAnswer::Cancel;
    }
}

} // namespace

DialogAnswer MessageBoxDialogs::AskYesNo(const wxString& text, const wxString& caption,
                                         bool defaultYes) {
    // A window that is closing answers "no": nothing is overwritten or erased.
    return AnswerOf(OnGuiThread(wxID_NO, [text, caption, defaultYes] {
        return ShowMessageBox(text, caption,
                              wxYES_NO | (defaultYes ? wxYES_DEFAULT : wxNO_DEFAULT));
    }));
}

DialogAnswer MessageBoxDialogs::AskYesNoCancel(const wxString& text, const wxString& caption) {
    return AnswerOf(OnGuiThread(wxID_CANCEL, [text, caption] {
        return ShowMessageBox(text, caption, wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT);
    }));
}

bool MessageBoxDialogs::ChooseDirectory(wxWindow* parent, const wxString& message,
                                        const wxString& defaultPath, wxString& chosen) {
    wxDirDialog dialog(parent, message, defaultPath, wxDD_DEFAULT_STYLE, wxDefaultPosition,
                       wxDefaultSize, "wxDirCtrl");
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen = dialog.GetPath();
    return true;
}

bool MessageBoxDialogs::ChooseFile(wxWindow* parent, const wxString& title,
                                   const wxString& wildcard, bool save, wxString& path,
                                   int& filterIndex) {
    const long style =
        save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // The user's own folders, not the program's (a system folder when installed).
    wxFileDialog dialog(parent, title, UserConfigFileFolder(), "", wildcard, style,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    // On Cancel, path and filterIndex keep the caller's values.
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath();
    filterIndex = dialog.GetFilterIndex();
    return true;
}

bool MessageBoxDialogs::RunSettings(wxWindow* parent, ProgramSettings* settings,
                                    DeviceConfig* config) {
    SettingsDialogServices services;
    // The window programs a new name and then says what became of it.
    services.announceNewName = false;
    services.installedLanguages = [](const wxString& appName) {
        return AvailableLanguages(appName, ExecutableDir());
    };
    SettingsDialog dialog(parent, settings, config, services);
    return dialog.ShowModal() == wxID_OK;
}

} // namespace vadrel
