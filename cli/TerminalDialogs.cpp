#include "cli/TerminalDialogs.h"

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

} // namespace

void TerminalDialogs::ShowMessage(const wxString& text, const wxString& caption) {
    ++messages;
    std::cerr << OneLine(caption) << ": " << OneLine(text) << std::endl;
}

DialogAnswer TerminalDialogs::AskYesNo(const wxString& text, const wxString& caption, bool) {
    if (!interactive)
        return DialogAnswer::No;
    std::cerr << OneLine(caption) << ": " << OneLine(text) << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return DialogAnswer::No;
    return (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) ? DialogAnswer::Yes
                                                                       : DialogAnswer::No;
}

DialogAnswer TerminalDialogs::AskYesNoCancel(const wxString& text, const wxString& caption) {
    if (!interactive)
        return DialogAnswer::Cancel;
    std::cerr << OneLine(caption) << ": " << OneLine(text) << " [y/n/C] " << std::flush;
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
