// The steps of a download that are the same for every memory: the local
// folder, the overwrite question, the temporary file, the progress, the
// check against the disk and the move into place, and what the user is told
// about them. The memory supplies only the bytes (ByteSource).
#include "device/ByteSource.h"
#include "device/DeviceInterface.h"
#include "device/DisplayName.h"
#include "device/LocalFile.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

namespace vadrel {

int ByteSource::FinishFile(LocalDownloadFile&, const SourceFile&) {
    return kDownloadDone;
}

namespace {

// Writes what arrives into the local file, reports the progress after each
// piece that leaves more to come, and ends the read on a failed write or a
// cancel.
class LocalFileSink : public ByteSink {
public:
    LocalFileSink(LocalDownloadFile& file, ProgressSink* progress)
        : file(file), progress(progress) {}

    void Begin(const SourceFile& info) override { source = info; }
    bool Take(const uint8_t* data, size_t length) override {
        if (!file.Write(data, length)) {
            writeFailed = true;
            return false;
        }
        taken += length;
        if (taken >= source.size)
            return true; // the last piece: nothing left to stop or to report
        if (progress != nullptr && progress->IsCancelled()) {
            stopped = true;
            return false;
        }
        if (progress != nullptr)
            progress->DownloadProgress(static_cast<int>(static_cast<double>(taken) * 100.0 /
                                                        static_cast<double>(source.size)));
        return true;
    }

    const SourceFile& Source() const { return source; }
    bool WriteFailed() const { return writeFailed; }
    bool Stopped() const { return stopped; }

private:
    LocalDownloadFile& file;
    ProgressSink* progress;
    SourceFile source;
    uint64_t taken = 0;
    bool writeFailed = false;
    bool stopped = false;
};

} // namespace

bool DeviceInterface::MayReplaceLocalFile(const wxString& path, int overwriteMode) {
    if (!wxFileName::Exists(path))
        return true;
    switch (overwriteMode) {
    case kOverwriteModeReplace:
        return true;
    case kOverwriteModeKeep:
        return false;
    case kOverwriteModeAskOnce:
        if (overwriteAsked)
            return overwriteAnswerYes;
        break;
    default:
        break;
    }
    overwriteAsked = true;
    wxString text = _("Overwrite file: ") + DisplayName(path);
    if (overwriteMode == kOverwriteModeAskOnce)
        text += _(" and all the following files");
    text += _("?\n\nYou can disable this dialog in File->Settings General Settings.");
    overwriteAnswerYes = AskYesNo(text, _("Overwrite file?"), false) == DialogAnswer::Yes;
    return overwriteAnswerYes;
}

int DeviceInterface::DownloadThrough(ByteSource& source, const wxString& localDirectory,
                                     const wxString& fileName, const wxString& localName,
                                     int overwriteMode) {
    if (!wxFileName::DirExists(localDirectory)) {
        ShowMessage(
            wxString::Format(_("Local directory %s does not exists!"), DisplayName(localDirectory)),
            _("Check download directory"));
        return kDownloadFailedShown;
    }
    if (!IsPlainFileName(localName)) {
        wxLogDebug("refusing unsafe file name %s", DisplayName(fileName));
        return kDownloadFailed;
    }
    if (!MayReplaceLocalFile(LocalPath(localDirectory, localName), overwriteMode))
        return kDownloadKept;

    // The file is written beside its target and moved into place only when
    // whole, so a failed or stopped transfer never destroys a good file. It
    // is made before the memory is asked: a file that cannot be made leaves
    // no request half answered.
    LocalDownloadFile file;
    if (!file.Open(localDirectory, localName)) {
        ShowMessage(_("Error creating file. Maybe this file is in use by another program?") +
                        "\n(" + file.ErrorText() + ")",
                    DisplayName(fileName));
        return kDownloadFailedShown;
    }
    const wxString failedText = _("Download failed for file: ") + DisplayName(fileName) + " (";
    LocalFileSink sink(file, parent);
    const SourceRead read = source.ReadFile(fileName, 0, kWholeFile, sink);
    if (sink.WriteFailed()) {
        ShowMessage(failedText + file.ErrorText() + ")", _("Message"));
        return kDownloadFailedShown; // the temporary file goes with `file`
    }
    if (read == SourceRead::kFailed) {
        const wxString why = source.ReadFailure(fileName);
        if (why.empty())
            return kDownloadFailed;
        ShowMessage(why, _("Message"));
        return kDownloadFailedShown;
    }
    if (read == SourceRead::kEnded || sink.Stopped())
        return kDownloadStopped; // nothing of it stays under the file's name

    int result = source.FinishFile(file, sink.Source());
    if (result == kDownloadFailed) {
        ShowMessage(failedText + file.ErrorText() + ")", _("Message"));
        return kDownloadFailedShown;
    }
    // The file carries the time the device recorded it from before it has
    // its name.
    if (sink.Source().recorded != 0)
        file.SetModificationTime(sink.Source().recorded);
    if (!file.Commit()) {
        ShowMessage(failedText + file.ErrorText() + ")", _("Message"));
        return kDownloadFailedShown;
    }
    return result;
}

} // namespace vadrel
