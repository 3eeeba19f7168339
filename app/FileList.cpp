#include "app/FileList.h"

#include "app/SizeText.h"
#include "device/DisplayName.h"
#include "device/LocalFile.h"
#include "platform/Files.h"
#include "session/DownloadFolders.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>
#include <map>
#include <numeric>

#include <unordered_set>

#include <cstdio>
#include <cstring>

namespace vadrel {

namespace {

// Seconds a file system may round a file's time by (FAT keeps even seconds).
constexpr long kTimeToleranceSeconds = 2;
// A clip's top level holds a handful of chunks (headers, frames, index).
constexpr int kMostTopLevelChunks = 64;

uint32_t Load32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

bool ClipIsWhole(const wxString& path, uint64_t size) {
    FILE* in = OpenForReading(path.fn_str());
    if (in == nullptr)
        return false;
    bool whole = false;
    unsigned char head[12];
    if (std::fread(head, 1, sizeof head, in) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "AVI ", 4) == 0) {
        const uint64_t end = uint64_t{Load32(head + 4)} + 8;
        uint64_t pos = sizeof head;
        bool index = false;
        for (int chunk = 0; end <= size && pos + 8 <= end && chunk < kMostTopLevelChunks; ++chunk) {
            unsigned char header[8];
            if (std::fseek(in, static_cast<long>(pos), SEEK_SET) != 0 ||
                std::fread(header, 1, sizeof header, in) != sizeof header)
                break;
            const uint64_t length = Load32(header + 4);
            index = index || std::memcmp(header, "idx1", 4) == 0;
            pos += 8 + length + (length & 1);
        }
        whole = end <= size && pos == end && index;
    }
    std::fclose(in);
    return whole;
}

bool AlreadyDownloaded(const wxString& directory, const ListedFile& file) {
    if (file.folder || directory.empty())
        return false;
    // A path from the device whose parts are not all plain names names no
    // file a download could have made.
    for (const wxString& part : wxSplit(file.name, '/', '\0'))
        if (!IsPlainFileName(part))
            return false;
    const wxString path = LocalPath(directory, LocalFileName(file.name));
    if (path.empty())
        return false;
    FileStatus status;
    if (!RegularFileStatus(path.fn_str(), status))
        return false;
    // A download carries the time the device recorded the file; names
    // repeat after the device's counter starts again, the times do not.
    const int64_t apart =
        static_cast<int64_t>(status.modified) - static_cast<int64_t>(file.recorded);
    if (file.recorded != 0 && (apart > kTimeToleranceSeconds || apart < -kTimeToleranceSeconds))
        return false;
    const uint64_t size = status.size;
    if (size == file.size)
        return true;
    // A clip from the built-in memory is repaired on the way (headers
    // finished, an index added), so its size is not the device's. It counts
    // when every chunk its header promises lies within the file and the
    // index is among them: a clip cut short, or one whose repair failed,
    // does not.
    return wxFileName(file.name).GetExt().Lower() == "avi" && ClipIsWhole(path, size);
}

namespace {

// The names standing in `folder`; empty when it cannot be read.
std::unordered_set<PathString> NamesIn(const wxString& folder) {
    std::vector<PathString> names;
    if (!FolderNames(folder.fn_str(), names))
        return {};
    return std::unordered_set<PathString>(names.begin(), names.end());
}

} // namespace

std::vector<char> DownloadMarks(const wxString& directory, const std::vector<ListedFile>& files,
                                int32_t folders) {
    std::vector<char> marks(files.size(), 0);
    if (directory.empty() || files.empty())
        return marks;
    std::map<wxString, std::unordered_set<PathString>> read; // folder -> its names
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].folder)
            continue;
        const wxArrayString parts = DownloadSubfolders(files[i], folders);
        // A folder name that could not be made is no folder a file stands in.
        if (std::any_of(parts.begin(), parts.end(),
                        [](const wxString& p) { return !IsPlainFileName(p); }))
            continue;
        const wxString folder = JoinFolders(directory, parts);
        auto found = read.find(folder);
        if (found == read.end())
            found = read.emplace(folder, NamesIn(folder)).first;
        // A buffer of its own, or on Windows the text of `local` itself: the
        // name is kept while the pointer is used.
        const wxString local = LocalFileName(files[i].name);
        const auto name = local.fn_str();
        const PathChar* text = name;
        if (text != nullptr && found->second.count(text) != 0)
            marks[i] = AlreadyDownloaded(folder, files[i]) ? 1 : 0;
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
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ascending ? less(a, b) : less(b, a); });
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
            RowChanged(row); // the whole row: assistive technology hears of it too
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
