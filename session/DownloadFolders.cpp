/*
 * Turns a folder scheme and a listed file into local folders, and decides after a download run
 * whether the device's files may be removed. DownloadSubfolders yields the folder parts;
 * JoinFolders only composes a path from them, while DownloadFolderMaker::Make creates the folders
 * on disk and remembers the new ones so that RemoveEmptyMade can take them back. After the run,
 * its counts go through RunNotVerified, which both decisions share, and an allowed decision's
 * count fills the matching question text.
 */
#include "session/DownloadFolders.h"

#include "device/DisplayName.h"
#include "device/LocalFile.h"
#include "platform/Files.h"
#include "platform/Time.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include <cerrno>
#include <ctime>

namespace vadrel {

// The match is exact and case-sensitive; on any other text `value` keeps what it held.
bool ParseDownloadFolders(const std::string& text, int32_t& value) {
    if (text == "none")
        value = kFoldersNone;
    else if (text == "year-day")
        value = kFoldersYearDay;
    else if (text == "day")
        value = kFoldersDay;
    else
        return false;
    return true;
}

// "A/B/x.wav" gives "x.wav"; a name without a slash comes back whole.
wxString LocalFileName(const wxString& listedName) {
    return listedName.AfterLast('/');
}

// Any scheme but the two dated ones gets the memory's own folders: "A/B/x.wav" gives A and B, and
// a bare file name gives no parts.
wxArrayString DownloadSubfolders(const ListedFile& file, int32_t scheme) {
    wxArrayString parts;
    if (scheme == kFoldersYearDay || scheme == kFoldersDay) {
        std::tm local{};
        // Without a usable recording time there is no day to name, so the empty list puts the file
        // straight into the base folder.
        if (file.recorded == 0 || !LocalTime(file.recorded, local))
            return parts;
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d", &local);
        // 9 March 2024 gives "2024" and then "2024-03-09"; the day scheme gives the second part
        // alone.
        if (scheme == kFoldersYearDay)
            parts.Add(wxString(day).Left(4));
        parts.Add(day);
        return parts;
    }
    // The memory's own folders: every part of the path but the last.
    wxArrayString path = wxSplit(file.name, '/', '\0');
    // On an empty array size() - 1 would wrap round to a huge index.
    if (!path.empty())
        path.RemoveAt(path.size() - 1);
    return path;
}

wxString JoinFolders(const wxString& base, const wxArrayString& parts) {
    wxString path = base;
    for (const wxString& part : parts)
        path = wxFileName(path, part).GetFullPath();
    return path;
}

bool DownloadFolderMaker::Make(const wxString& base, const wxArrayString& parts) {
    made.clear();
    error.clear();
    folder = base;
    // A name from the device is data: one folder level, never "..", a
    // separator or a name a system treats specially. Every part is checked
    // before the first folder is made.
    for (const wxString& part : parts) {
        const wxString problem = LocalNameProblem(part);
        if (!problem.empty()) {
            error = wxString::Format(_("the folder name %s is not a safe local name: %s"),
                                     DisplayName(part), problem);
            return false;
        }
    }
    for (const wxString& part : parts) {
        const wxString next = LocalPath(folder, part);
        bool fresh = false;
        // The branch below reads errno as EnsureFolder left it, so no other call may come in
        // between.
        if (!EnsureFolder(next.fn_str(), fresh)) {
            // Never through a link: the file stays below the download folder.
            error = errno == ENOTDIR ? wxString::Format(_("%s is in the way: it is not a folder"),
                                                        DisplayName(next))
                                     : LocalFileErrorText(errno);
            // Comes after the error text is built, because removing folders can change errno.
            RemoveEmptyMade();
            return false;
        }
        // Only folders this call created are remembered, so one that was there before is not
        // removed, even when empty.
        if (fresh)
            made.Add(next);
        folder = next;
    }
    return true;
}

// `made` runs from outer to inner, so going backwards removes "2024/2024-03-09" first and leaves
// "2024" empty for its own turn.
void DownloadFolderMaker::RemoveEmptyMade() {
    // Innermost first; a folder that holds anything stays.
    for (size_t i = made.size(); i-- > 0;)
        RemoveEmptyFolder(made[i].fn_str());
    made.clear();
}

wxString SameTargetText(const wxString& name, const wxString& folder) {
    return wxString::Format(_("another file of this download has the name %s in %s; it was not "
                              "downloaded"),
                            DisplayName(name), DisplayName(folder));
}

namespace {

FreeDecision Refuse(const wxString& reason) {
    FreeDecision decision;
    decision.reason = reason;
    return decision;
}

// Why the run's files may not all be called safe on the computer; empty when
// they may.
wxString RunNotVerified(const RunOutcome& run) {
    // The first reason that applies wins: with one file failed and two kept, only the failure is
    // told.
    if (run.stopped)
        return _("the download was stopped");
    if (run.failed == 1)
        return _("1 file failed or was refused");
    if (run.failed > 1)
        return wxString::Format(_("%d files failed or were refused"), run.failed);
    if (run.kept == 1)
        return _("1 file was kept or skipped, not downloaded");
    if (run.kept > 1)
        return wxString::Format(_("%d files were kept or skipped, not downloaded"), run.kept);
    // Catches a run whose counts do not add up, such as 4 verified of 5 with none failed or kept.
    if (run.verified != run.files)
        return _("not every file was downloaded");
    return wxString();
}

} // namespace

FreeDecision DecideDeleteAfter(const RunOutcome& run) {
    const wxString why = RunNotVerified(run);
    if (!why.empty())
        return Refuse(wxString::Format(_("Nothing was deleted from the device: %s."), why));
    FreeDecision decision;
    decision.count = run.verified;
    // A run of no files passes the check above but is still not allowed, and no reason is set
    // here.
    decision.allowed = run.verified > 0;
    return decision;
}

FreeDecision DecideEraseAfter(const RunOutcome& run, int filesOnDevice) {
    wxString why = RunNotVerified(run);
    // An earlier reason is kept. Otherwise 3 verified with 5 on the device refuses with "2 of its
    // 5 files", since an erase would take those two as well.
    if (why.empty() && run.verified != filesOnDevice)
        why = wxString::Format(_("it can only be erased whole, and %d of its %d files were not "
                                 "downloaded in this run"),
                               filesOnDevice - run.verified, filesOnDevice);
    if (!why.empty())
        return Refuse(wxString::Format(_("The device was not erased: %s."), why));
    FreeDecision decision;
    decision.count = filesOnDevice;
    decision.allowed = filesOnDevice > 0;
    return decision;
}

// The text states that the files were verified, so ask it only after DecideDeleteAfter allowed the
// step, with that decision's count.
wxString DeleteAfterQuestion(int count) {
    return count == 1
               ? _("The downloaded file was read back from the disk and found whole. Delete it "
                   "from the device now? This cannot be undone.")
               : wxString::Format(_("All %d downloaded files were read back from the disk and "
                                    "found whole. Delete them from the device now? This cannot "
                                    "be undone."),
                                  count);
}

wxString EraseAfterQuestion(int count) {
    return count == 1
               ? _("The file of the built-in memory was downloaded, read back from the disk and "
                   "found whole. Erase the device now? This cannot be undone.")
               : wxString::Format(_("All %d files of the built-in memory were downloaded, read "
                                    "back from the disk and found whole. Erase the device now? "
                                    "This cannot be undone."),
                                  count);
}

} // namespace vadrel
