// The device layer's questions on a terminal: asked on standard error and
// answered from standard input; without a terminal the safe answer (no).
#pragma once

#include "device/UserDialogs.h"

namespace vadrel {

class TerminalDialogs : public UserDialogs {
public:
    // `interactive`: questions may be asked (standard input is a terminal).
    explicit TerminalDialogs(bool interactive) : interactive(interactive) {}
    void ShowMessage(const wxString& text, const wxString& caption) override;
    DialogAnswer AskYesNo(const wxString& text, const wxString& caption, bool defaultYes) override;
    DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) override;

    int MessagesShown() const { return messages; }

private:
    bool interactive;
    int messages = 0;
};

} // namespace vadrel
