#include "cli/TerminalDialogs.h"

#include <wx/intl.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace vadrel {

namespace {

std::string OneLine(const wxString& text) {
    wxString line = text;
    line.Replace("\n\n", " ");
    line.Replace("\n", " ");
    return std::string(line.mb_str(wxConvUTF8));
}

// The captions of a window's message box that tell nothing on a terminal.
bool IsPlainCaption(const wxString& caption) {
    return caption.empty() || caption == _("Message") || caption == _("Error") ||
           caption == _("error");
}

} // namespace

void TerminalDialogs::ShowMessage(const wxString& text, const wxString& caption) {
    ++messages;
    if (!subject.empty())
        err << OneLine(subject) << ": ";
    // A caption that only repeats the subject (the file name) or says no
    // more than that this is a message is left out.
    if (caption != subject && !IsPlainCaption(caption))
        err << OneLine(caption) << ": ";
    err << OneLine(text) << std::endl;
}

DialogAnswer TerminalDialogs::AskYesNo(const wxString& text, const wxString& caption, bool) {
    if (!interactive)
        return DialogAnswer::No;
    err << OneLine(caption) << ": " << OneLine(text) << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return DialogAnswer::No;
    return (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) ? DialogAnswer::Yes
                                                                       : DialogAnswer::No;
}

DialogAnswer TerminalDialogs::AskYesNoCancel(const wxString& text, const wxString& caption) {
    if (!interactive)
        return DialogAnswer::Cancel;
    err << OneLine(caption) << ": " << OneLine(text) << " [y/n/C] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer) || answer.empty())
        return DialogAnswer::Cancel;
    if (answer[0] == 'y' || answer[0] == 'Y')
        return DialogAnswer::Yes;
    if (answer[0] == 'n' || answer[0] == 'N')
        return DialogAnswer::No;
    return DialogAnswer::Cancel;
}

} // namespace vadrel
