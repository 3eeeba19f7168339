// The device layer's questions on a terminal: asked on standard error and
// answered from standard input; without a terminal the safe answer (no).
#pragma once

#include "device/UserDialogs.h"

#include <iosfwd>

namespace vadrel {

class TerminalDialogs : public UserDialogs {
public:
    // `interactive`: questions may be asked (standard input is a terminal).
    // Messages and questions go to `err`.
    TerminalDialogs(bool interactive, std::ostream& err) : interactive(interactive), err(err) {}
    void ShowMessage(const wxString& text, const wxString& caption) override;
    DialogAnswer AskYesNo(const wxString& text, const wxString& caption, bool defaultYes) override;
    DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) override;

    int MessagesShown() const { return messages; }
    bool Interactive() const { return interactive; }
    // What the messages are about (the file being downloaded), put before
    // each of them; empty: nothing.
    void SetSubject(const wxString& value) { subject = value; }

private:
    bool interactive;
    std::ostream& err;
    int messages = 0;
    wxString subject;
};

} // namespace vadrel
