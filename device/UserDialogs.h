// The few messages and questions the device layer must put to the user
// itself (overwrite questions, download and repair failures, a missing
// download directory). Each front end answers them its own way: the window
// with message boxes on its own thread (a worker waits for the answer), the
// command-line tool with its flags and standard error, tests with scripted
// answers. A device interface without one shows nothing and takes the
// default answer of each question.
#pragma once

#include <wx/string.h>

namespace vadrel {

enum class DialogAnswer { Yes, No, Cancel };

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A message with an OK button.
    virtual void ShowMessage(const wxString& text, const wxString& caption) = 0;

    // A Yes/No question. `defaultYes` names the default button, which is also
    // the answer when the front end cannot ask.
    virtual DialogAnswer AskYesNo(const wxString& text, const wxString& caption,
                                  bool defaultYes) = 0;

    // A Yes/No/Cancel question; Cancel is the default.
    virtual DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) = 0;
};

} // namespace vadrel
