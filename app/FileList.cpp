#include "app/FileList.h"

#include "app/SizeText.h"
#include "device/DisplayName.h"
#include "device/LocalFile.h"
#include "platform/Files.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>
#include <numeric>

#include <unordered_set>

namespace vadrel {

bool AlreadyDownloaded(const wxString& directory, const ListedFile& file) {
    if (file.folder || directory.empty())
        return false;
    const wxString path = LocalPath(directory, file.name);
    if (path.empty())
        return false;
    uint64_t size = 0;
    if (!RegularFileSize(path.fn_str(), size))
        return false;
    if (size == file.size)
        return true;
    // A clip is repaired on the way (an index added, a broken tail cut), so
    // a downloaded clip seldom keeps the device's size. Its size tells
    // nothing, and no part of a download ever stands under the file's own
    // name (it is renamed into place only when whole).
    return size > 0 && wxFileName(file.name).GetExt().Lower() == "avi";
}

std::vector<char> DownloadMarks(const wxString& directory, const std::vector<ListedFile>& files) {
    std::vector<char> marks(files.size(), 0);
    if (directory.empty() || files.empty())
        return marks;
    std::vector<PathString> names;
    if (!FolderNames(directory.fn_str(), names))
        return marks;
    const std::unordered_set<PathString> present(names.begin(), names.end());
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].folder)
            continue;
        const auto name = files[i].name.fn_str();  // a buffer, or on Windows the text itself
        const PathChar* text = name;
        if (text != nullptr && present.count(text) != 0)
            marks[i] = AlreadyDownloaded(directory, files[i]) ? 1 : 0;
    }
    return marks;
}

std::vector<size_t> SortedOrder(const std::vector<ListedFile>& files,
                                const std::vector<char>& downloaded, unsigned column,
                                bool ascending) {
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), size_t{0});
    auto mark = [&](size_t i) { return i < downloaded.size() && downloaded[i] != 0; };
    // `less` orders ascending; a descending sort swaps the operands, so equal
    // rows keep the device's order either way.
    auto less = [&](size_t a, size_t b) {
        switch (column) {
        case kColumnName: {
            const int folded = files[a].name.CmpNoCase(files[b].name);
            return folded != 0 ? folded < 0 : files[a].name.Cmp(files[b].name) < 0;
        }
        case kColumnSize:
            // Folders hold no data of their own: they come before the files.
            if (files[a].folder != files[b].folder)
                return files[a].folder;
            return files[a].size < files[b].size;
        case kColumnDownloaded:
            return mark(a) && !mark(b);
        default:
            return false;
        }
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return ascending ? less(a, b) : less(b, a);
    });
    return order;
}

void FileListModel::Show(const std::vector<ListedFile>* shown, std::vector<size_t> order,
                         std::vector<char> downloaded) {
    files = shown;
    rowOrder = std::move(order);
    marks = std::move(downloaded);
    RebuildRowIndex();
    Reset(static_cast<unsigned>(rowOrder.size()));
}

void FileListModel::Clear() {
    files = nullptr;
    rowOrder.clear();
    rowOfFile.clear();
    marks.clear();
    Reset(0);
}

void FileListModel::Reorder(std::vector<size_t> order) {
    // The rows stay (a reset would also drop the control's sort state and
    // its current row); the rows whose file changed are redrawn and told
    // to assistive technology.
    order.swap(rowOrder);
    RebuildRowIndex();
    for (unsigned row = 0; row < rowOrder.size(); ++row)
        if (row >= order.size() || order[row] != rowOrder[row])
            RowChanged(row);
}

void FileListModel::SetDownloaded(std::vector<char> downloaded) {
    // Only the rows whose mark changed are told about.
    const size_t count = files != nullptr ? files->size() : 0;
    downloaded.resize(count, 0);
    marks.resize(count, 0);
    std::swap(marks, downloaded);
    for (unsigned row = 0; row < rowOrder.size(); ++row)
        if (marks[rowOrder[row]] != downloaded[rowOrder[row]])
            RowChanged(row);  // the whole row: assistive technology hears of it too
}

long FileListModel::RowOf(size_t index) const {
    return index < rowOfFile.size() ? rowOfFile[index] : -1;
}

void FileListModel::RebuildRowIndex() {
    rowOfFile.assign(files != nullptr ? files->size() : 0, -1);
    for (size_t row = 0; row < rowOrder.size(); ++row)
        rowOfFile[rowOrder[row]] = static_cast<long>(row);
}

wxString FileListModel::CellText(unsigned row, unsigned column) const {
    if (files == nullptr || row >= rowOrder.size())
        return wxString();
    const ListedFile& file = (*files)[rowOrder[row]];
    switch (column) {
    case kColumnName:
        return DisplayName(file.name);
    case kColumnSize:
        return file.folder ? _("folder") : FileSizeText(static_cast<int64_t>(file.size));
    case kColumnDownloaded:
        return Downloaded(rowOrder[row]) ? _("yes") : wxString();
    default:
        return wxString();
    }
}

void FileListModel::GetValueByRow(wxVariant& value, unsigned row, unsigned column) const {
    value = CellText(row, column);
}

} // namespace vadrel
