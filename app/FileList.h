// The main window's file list: a data-view table whose rows are drawn from
// the listed files on demand (a virtual model), so that a list of any length
// is filled at once and every row, cell and header is exposed to assistive
// technology through the toolkit's native table.
#pragma once

#include "device/DeviceInterface.h"

#include <wx/dataview.h>

#include <cstddef>
#include <vector>

namespace vadrel {

// The list's columns, in the order shown.
enum FileListColumn : unsigned {
    kColumnName = 0,       // "File name"
    kColumnSize = 1,       // "Size", right-aligned
    kColumnDownloaded = 2, // "Downloaded": the file already stands in the download folder
    kFileListColumns = 3,
};

// True when `file` already stands, complete, in `directory`: a regular file
// of the same name (the last part of its path) with the device's recording time (where the device
// tells it) and the same size, or, for a clip whose repair changed its size, a clip whose chunks
// are all within the file (ClipIsWhole). Folders and names that cannot be local file names are
// never there.
bool AlreadyDownloaded(const wxString& directory, const ListedFile& file);

// True when the AVI file at `path` (of `size` bytes) holds every top-level
// chunk its RIFF header promises, the index among them.
bool ClipIsWhole(const wxString& path, uint64_t size);

// AlreadyDownloaded for every file, each looked for in its own folder below
// `directory` (its memory's folders, or its dated folders by `folders`, a
// DownloadFolders value): one mark per file. Reads each folder once and
// looks closer only at the names that stand in it, so a long list costs one
// read per folder, not a look-up per file.
std::vector<char> DownloadMarks(const wxString& directory, const std::vector<ListedFile>& files,
                                int32_t folders = 0);

// The rows' order for a sort by `column`: indices into `files`. Names compare
// without regard to case (then as they are), sizes as numbers, the mark with
// the downloaded files first; equal rows keep the device's order.
// `downloaded` holds one mark per file.
std::vector<size_t> SortedOrder(const std::vector<ListedFile>& files,
                                const std::vector<char>& downloaded, unsigned column,
                                bool ascending);

class FileListModel : public wxDataViewVirtualListModel {
public:
    FileListModel() : wxDataViewVirtualListModel(0) {}

    // Shows `files` (borrowed; they must outlive the model's use) in `order`.
    void Show(const std::vector<ListedFile>* files, std::vector<size_t> order,
              std::vector<char> downloaded);
    void Clear();
    // Puts the rows in a new order, or renews the marks, without a new list.
    void Reorder(std::vector<size_t> order);
    void SetDownloaded(std::vector<char> downloaded);

    size_t Rows() const { return rowOrder.size(); }
    // The index into the files of the entry shown in `row`.
    size_t FileAt(unsigned row) const { return rowOrder[row]; }
    // The row showing the file at `index`; -1 when none does.
    long RowOf(size_t index) const;
    bool Downloaded(size_t index) const { return index < marks.size() && marks[index] != 0; }
    const std::vector<char>& Marks() const { return marks; }
    // The text of a cell, as the table shows it.
    wxString CellText(unsigned row, unsigned column) const;

    unsigned GetColumnCount() const override { return kFileListColumns; }
    wxString GetColumnType(unsigned) const override { return "string"; }
    void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override;
    bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

private:
    void RebuildRowIndex();

    const std::vector<ListedFile>* files = nullptr;
    std::vector<size_t> rowOrder; // row -> file index
    std::vector<long> rowOfFile;  // file index -> row
    std::vector<char> marks;      // per file: already downloaded
};

} // namespace vadrel
