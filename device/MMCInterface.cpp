#include "device/MMCInterface.h"

#include "device/DisplayName.h"
#include "device/LocalFile.h"
#include "link/SpiLink.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <unordered_set>

namespace vadrel {

namespace {

// Mount results that leave a usable volume: clean, dirty, I/O errors seen.
constexpr int kFatLastUsableMount = 4;

uint16_t LineMask(int line) {
    return static_cast<uint16_t>(1u << line);
}

// The card driver's view of the link.
int CardReceive(void* link, uint8_t* destination, uint32_t count) {
    // The driver measures its limits in time: a read costs the wire and the
    // USB round trip, not a poll period.
    return LinkRead(*static_cast<SpiLink*>(link), destination, count, LinkPace::kPrompt);
}
int CardRequest(void* link, uint32_t count) {
    return LinkRequestRead(*static_cast<SpiLink*>(link), count);
}
int CardCollect(void* link, uint8_t* destination, uint32_t count) {
    return LinkCollectRead(*static_cast<SpiLink*>(link), destination, count, LinkPace::kPrompt);
}
int CardSend(void* link, const uint8_t* bytes, uint32_t count, int flush) {
    return LinkWrite(*static_cast<SpiLink*>(link), bytes, count, flush != 0);
}
int CardSetPins(void* link, uint16_t mask, int level, int flush) {
    return LinkSetPins(*static_cast<SpiLink*>(link), mask, level != 0, flush != 0);
}
int CardSetClock(void* link, uint32_t frequencyHz) {
    return LinkSetClock(*static_cast<SpiLink*>(link), static_cast<int>(frequencyHz));
}
void CardSleep(void* link, uint32_t milliseconds) {
    LinkSleep(*static_cast<SpiLink*>(link), milliseconds);
}
uint64_t CardNow(void* link) {
    return LinkNowMs(*static_cast<SpiLink*>(link));
}

// The FAT module's diagnostics go to the debug log, never to standard output.
void FatDebugLog(void*, const char* line) {
    wxLogDebug("%s", line);
}

// Names travel as UTF-8 between the program and the FAT module.
std::string CardName(const wxString& name) {
    const wxScopedCharBuffer utf8 = name.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// The key under which a name is found: ASCII letters folded, as the FAT
// module compares names.
std::string LookupKey(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

// Gives every entry after the first of a name the card holds more than once
// (as the FAT module compares names) a name of its own: a suffix before its
// type, "-2", "-3", ..., that no other entry of the directory carries. Each
// entry can then be listed, copied and deleted by its name.
template <typename Entry> void TellEqualNamesApart(std::vector<Entry>& entries) {
    std::unordered_set<std::string> taken;
    for (const Entry& e : entries)
        taken.insert(LookupKey(CardName(e.listed.name)));
    std::unordered_map<std::string, int> seen; // key -> next suffix to try
    for (Entry& e : entries) {
        const std::string key = LookupKey(CardName(e.listed.name));
        int& next = seen[key];
        if (next == 0) {
            next = 2;
            continue;
        }
        const wxString& name = e.listed.name;
        const int dot = name.Find('.', true);
        const wxString stem = dot == wxNOT_FOUND ? name : name.Left(static_cast<size_t>(dot));
        const wxString type = dot == wxNOT_FOUND ? wxString() : name.Mid(static_cast<size_t>(dot));
        for (;; ++next) {
            const wxString candidate = wxString::Format("%s-%d%s", stem, next, type);
            if (taken.insert(LookupKey(CardName(candidate))).second) {
                e.listed.name = candidate;
                ++next;
                break;
            }
        }
    }
}

bool IsDotName(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Whether a folder holds anything besides "." and "..".
struct FolderProbe {
    bool empty = true;
    static bool Visit(void* context, const FatFile* entry) {
        auto* probe = static_cast<FolderProbe*>(context);
        if ((entry->attributes & kFatAttrVolumeLabel) != 0 || IsDotName(entry->longName))
            return true;
        probe->empty = false;
        return false;
    }
};

// Why a mount refused the volume, in words; empty when the card could not
// be read (that is no verdict on what it holds).
wxString MountRefusalText(int mount, const char* damage) {
    switch (mount) {
    case kFatBadGeometry:
        // The FAT module's reasons are marked for the catalog where they are
        // written.
        return wxString::Format(_("the card's file system is damaged: %s"),
                                damage != nullptr
                                    ? wxGetTranslation(wxString::FromUTF8(damage))
                                    : wxString(_("its boot sector describes no volume")));
    case kFatBadJump:
    case kFatBadSignature:
        return _("The memory card holds no FAT16 or FAT32 file system that can be read.");
    case kFatUnsupportedType:
        return _("the card holds a FAT12 file system, which is not read");
    case kFatExfat:
        return _("the card holds an exFAT file system, which is not read: format the card as "
                 "FAT32 (in the recorder, or on a PC)");
    case kFatBadSectorSize:
        return _("the card's file system has sectors of other than 512 bytes, which are not read");
    default:
        return wxString();
    }
}

} // namespace

namespace {

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Whether a FAT date and time name a moment a clock can show: month 1 to 12,
// a day the month has, hours 0 to 23, minutes and seconds 0 to 59. A card
// that never set them (0, or 0xFFFF) or a damaged entry holds others.
bool IsValidFatMoment(uint16_t date, uint16_t time) {
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = ((date >> 9) & 0x7F) + 1980;
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    if (month < 1 || month > 12 || day < 1)
        return false;
    const int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= days && ((time >> 11) & 0x1F) <= 23 && ((time >> 5) & 0x3F) <= 59 &&
           (time & 0x1F) <= 29;
}

} // namespace

std::time_t FatTimeToLocal(uint16_t date, uint16_t time) {
    if (!IsValidFatMoment(date, time))
        return 0;
    // The conversion looks the local time zone up again on every call: a
    // card of thousands of pictures taken within the same hours asks for
    // the start of each hour once (zone changes fall on whole hours).
    thread_local uint32_t cachedHour = 0xFFFFFFFF;
    thread_local std::time_t cachedStart = 0;
    const uint32_t hour = uint32_t{date} << 5 | ((time >> 11) & 0x1F);
    if (hour != cachedHour) {
        std::tm t{};
        t.tm_year = ((date >> 9) & 0x7F) + 1980 - 1900;
        t.tm_mon = ((date >> 5) & 0x0F) - 1;
        t.tm_mday = date & 0x1F;
        t.tm_hour = (time >> 11) & 0x1F;
        t.tm_isdst = -1;
        cachedStart = std::mktime(&t);
        cachedHour = hour;
    }
    if (cachedStart == static_cast<std::time_t>(-1))
        return 0;
    return cachedStart + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

MMCInterface::MMCInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine,
                           int resetLine, int readyLine, int spiClock, SpiLink* link,
                           UserDialogs* dialogs)
    : DeviceInterface(parent, chipSelectLine, dspSelectLine, resetLine, readyLine, spiClock, link,
                      dialogs),
      downloadBuffer(kMmcTransferSize), driverBuffer(kLinkMaxTransfer),
      fatAheadBuffer(kFatMaxDeviceRead) {}

MMCInterface::~MMCInterface() {
    if (connected)
        Disconnect(0);
}

int MMCInterface::Connect() {
    wxLogDebug("MMC connect");
    connected = false;
    lastStart = CardStart::kNotConnected;
    refusal.clear();
    startFailure.clear();
    if (!LinkIsOpen(*link))
        return kDeviceError;
    lastStart = CardStart::kNoHandover;
    if (BorrowBusFromDsp() != kDeviceOk)
        return kDeviceError;

    wxLogDebug("MMC init start");
    const int init =
        MmcInit(&card, link, CardReceive, CardSend, CardSetPins, CardSetClock, CardSleep, CardNow,
                LineMask(chipSelectLine), driverBuffer.data(),
                static_cast<uint32_t>(driverBuffer.size()), static_cast<uint32_t>(spiClock));
    if (init != kMmcOk) {
        wxLogDebug("MMC init failed with value: %d (%s, card answer 0x%02X, kind %s)", init,
                   MmcResultName(init), card.lastResponse, MmcKindName(card.kind));
        // An empty slot leaves the data line high: GO_IDLE_STATE is never
        // answered.
        const bool noCard =
            card.kind == MmcKind::kNone && (init == kMmcNoIdleState || init == kMmcNoResponse);
        lastStart = noCard ? CardStart::kNoCard : CardStart::kStartFailed;
        if (noCard)
            startFailure = _("no memory card answered: the card slot is empty");
        else if (init == kMmcBusy)
            startFailure = _("the memory card stays busy");
        else if (init != kMmcLinkFailed && init != kMmcBadPartition)
            startFailure =
                wxString::Format(_("the memory card (%s) did not start"),
                                 card.kind == MmcKind::kNone ? wxString(_("MMC"))
                                                             : wxString(MmcKindName(card.kind)));
        if (init == kMmcBadPartition) {
            // The card started; what it holds is refused.
            lastStart = CardStart::kNoFileSystem;
            refusal = _("the card's file system is damaged: its partition table names no "
                        "partition that lies within the card");
        }
        return kDeviceError;
    }
    if (!card.crcChecked)
        wxLogDebug("the card refused CRC checking (CRC_ON_OFF, answer 0x%02X): it writes blocks "
                   "without checking them",
                   card.lastResponse);
    // The link reads ahead: a download keeps the card's block stream flowing.
    MmcSetReadAhead(&card, CardRequest, CardCollect);
    lastStart = CardStart::kNoFileSystem;
    if (!Mount())
        return kDeviceError;
    ForgetListing();
    connected = true;
    lastStart = CardStart::kReady;
    wxLogDebug("MMC init ready");
    return kDeviceOk;
}

bool MMCInterface::IsConnected() {
    return connected;
}

void MMCInterface::ForgetListing() {
    listing.clear();
    listingIndex.clear();
    listingValid = false;
}

namespace {

// Collects the entries of one folder as the FAT module reads them.
struct Collector {
    std::vector<FatFile>* out;
    static bool Visit(void* context, const FatFile* f) {
        auto* c = static_cast<Collector*>(context);
        if ((f->attributes & kFatAttrVolumeLabel) == 0 && !IsDotName(f->longName))
            c->out->push_back(*f);
        return true;
    }
};

// A record from which FatReadDir reads the folder that `entry` names.
FatFile FolderRecord(FatVolume* volume, uint16_t clusterHigh, uint16_t clusterLow) {
    FatFile folder{};
    FatOpenRoot(volume, &folder);
    folder.firstClusterHigh = clusterHigh;
    folder.firstClusterLow = clusterLow;
    return folder;
}

wxString JoinedPath(const std::vector<std::string>& path) {
    std::string joined;
    for (const std::string& part : path)
        joined += (joined.empty() ? "" : "/") + part;
    return wxString::FromUTF8(joined.c_str());
}

// Whether every name along a card path may become a local name as it is.
bool SafeCardPath(const std::vector<std::string>& path) {
    if (path.empty())
        return false;
    for (const std::string& part : path)
        if (!IsPlainFileName(wxString::FromUTF8(part.c_str())) || !FatIsSafeLocalName(part.c_str()))
            return false;
    return true;
}

// The path as the FAT module takes it; empty when a name holds the module's
// separator and so cannot be named through a path.
std::string ModulePath(const std::vector<std::string>& path) {
    std::string joined;
    for (const std::string& part : path) {
        if (part.empty() || part.find('\\') != std::string::npos)
            return std::string();
        joined += (joined.empty() ? "" : "\\") + part;
    }
    return joined;
}

} // namespace

bool MMCInterface::ReadFolder(const FatFile& folder, const std::vector<std::string>& path,
                              bool recurse, std::vector<CardEntry>& out,
                              std::vector<uint32_t>& visited, std::vector<wxString>& leftOut) {
    std::vector<FatFile> read;
    Collector collector{&read};
    const int result = FatReadDir(&volume, &folder, Collector::Visit, &collector);
    if (result == kFatTooManyEntries) {
        leftOut.push_back(
            wxString::Format(_("%s holds more than 65536 entries; those beyond were not read"),
                             path.empty() ? wxString("/") : DisplayName(JoinedPath(path))));
    } else if (result != kFatOk) {
        wxLogDebug("reading the card's folder %s failed: %d", JoinedPath(path), result);
        return false;
    }
    for (const FatFile& f : read) {
        CardEntry e{};
        e.path = path;
        e.path.push_back(f.longName);
        e.listed.name = path.empty() ? wxString::FromUTF8(f.longName) : JoinedPath(e.path);
        e.listed.size = f.fileSize;
        e.listed.folder = (f.attributes & kFatAttrDirectory) != 0;
        e.listed.recorded = FatTimeToLocal(f.writeDate, f.writeTime);
        e.record = f;
        if (e.listed.folder)
            e.listed.size = 0;
        out.push_back(e);
        const size_t at = out.size() - 1;
        const uint32_t cluster = uint32_t{f.firstClusterHigh} << 16 | f.firstClusterLow;
        // A folder without a valid first cluster is damaged: it is neither
        // read nor called empty.
        if (!e.listed.folder || !FatIsValidCluster(&volume, cluster))
            continue;
        const FatFile inner = FolderRecord(&volume, f.firstClusterHigh, f.firstClusterLow);
        if (!recurse) {
            FolderProbe probe;
            if (FatReadDir(&volume, &inner, FolderProbe::Visit, &probe) != kFatOk) {
                wxLogDebug("reading the card's folder %s failed", e.listed.name);
                return false;
            }
            out[at].listed.emptyFolder = probe.empty;
            continue;
        }
        // A folder that leads back to one read already is listed but not
        // entered: what it holds is listed where it was read.
        if (std::find(visited.begin(), visited.end(), cluster) != visited.end()) {
            wxLogDebug("not reading the card's folder %s again", e.listed.name);
            continue;
        }
        // Nothing inside could be named by a path: left out, and said so.
        if (e.listed.name.length() + 1 >= kCardMaxPath) {
            FolderProbe probe;
            if (FatReadDir(&volume, &inner, FolderProbe::Visit, &probe) == kFatOk && probe.empty) {
                out[at].listed.emptyFolder = true;
                continue;
            }
            leftOut.push_back(wxString::Format(_("what %s holds lies deeper than a path can name"),
                                               DisplayName(e.listed.name)));
            continue;
        }
        visited.push_back(cluster);
        const size_t before = out.size();
        if (!ReadFolder(inner, e.path, true, out, visited, leftOut))
            return false;
        out[at].listed.emptyFolder = out.size() == before;
    }
    return true;
}

int MMCInterface::ReadListing(bool folders) {
    ForgetListing();
    EndChanges(); // a listing reads the card as it is
    failure.clear();
    std::vector<CardEntry> read;
    std::vector<uint32_t> visited;
    std::vector<wxString> leftOut;
    if (!ReadFolder(root, {}, folders, read, visited, leftOut)) {
        wxLogDebug("reading the card's directory failed");
        return kDeviceError;
    }
    TellEqualNamesApart(read);
    listing = std::move(read);
    IndexListing();
    listingValid = true;
    listingWhole = folders && leftOut.empty();
    if (!leftOut.empty()) {
        failure = _("the card's list is not whole:");
        for (const wxString& what : leftOut)
            failure += "\n" + what;
        wxLogDebug("%s", failure);
        return kDeviceListIncomplete;
    }
    return kDeviceOk;
}

void MMCInterface::IndexListing() {
    listingIndex.clear();
    for (size_t i = 0; i < listing.size(); ++i)
        listingIndex.emplace(LookupKey(CardName(listing[i].listed.name)), i);
}

std::vector<std::string> MMCInterface::PathOf(const wxString& fileName) const {
    if (const CardEntry* e = Listed(fileName))
        return e->path;
    std::vector<std::string> path;
    const std::string name = CardName(fileName);
    size_t from = 0;
    for (;;) {
        const size_t slash = name.find('/', from);
        path.push_back(
            name.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    return path;
}

const MMCInterface::CardEntry* MMCInterface::Listed(const wxString& fileName) const {
    if (!listingValid)
        return nullptr;
    const auto found = listingIndex.find(LookupKey(CardName(fileName)));
    return found == listingIndex.end() ? nullptr : &listing[found->second];
}

int MMCInterface::GetAllFiles(std::vector<ListedFile>& files) {
    files.clear();
    if (!connected)
        return kDeviceError;
    const int listed = ReadListing(true);
    if (listed != kDeviceOk && listed != kDeviceListIncomplete)
        return kDeviceError;
    for (const CardEntry& e : listing)
        files.push_back(e.listed);
    return listed;
}

int MMCInterface::GetFiles(std::vector<ListedFile>& files) {
    files.clear();
    if (!connected)
        return kDeviceError;
    // A root directory too long to read whole is no list.
    if (ReadListing(false) != kDeviceOk)
        return kDeviceError;
    for (const CardEntry& e : listing) {
        wxLogDebug("%s", e.listed.name);
        files.push_back(e.listed);
    }
    return kDeviceOk;
}

int MMCInterface::GetFileList(const wxString&, wxArrayString& names, wxArrayString& sizes) {
    std::vector<ListedFile> files;
    if (GetFiles(files) != kDeviceOk)
        return kDeviceError;
    for (const ListedFile& f : files) {
        names.Add(f.folder ? f.name + "/" : f.name);
        sizes.Add(wxString::Format("%llu", static_cast<unsigned long long>(f.size)));
    }
    return kDeviceOk;
}

bool MMCInterface::RecordingTime(const wxString& fileName, std::time_t& when) {
    if (!connected)
        return false;
    if (const CardEntry* e = Listed(fileName)) {
        when = e->listed.recorded;
        return when != 0;
    }
    const std::string path = ModulePath(PathOf(fileName));
    FatFile found{};
    if (path.empty() || FatOpen(&volume, path.c_str(), "r", &found) == nullptr)
        return false;
    when = FatTimeToLocal(found.writeDate, found.writeTime);
    return when != 0;
}

bool MMCInterface::OpenForReading(const wxString& fileName, const std::vector<std::string>& path) {
    const CardEntry* e = Listed(fileName);
    if (e == nullptr) {
        const std::string modulePath = ModulePath(path);
        return !modulePath.empty() && FatOpen(&volume, modulePath.c_str(), "r", &entry) != nullptr;
    }
    entry = e->record;
    return true;
}

int MMCInterface::DownloadFile(const wxString& localDirectory, const wxString& fileName,
                               int overwriteMode) {
    EndChanges(); // the card as it is, deletes included
    if (!connected)
        return kDeviceError;
    // A name from the card is data: no part of its path may lead out of the
    // directory, and each is checked before it becomes part of a local path.
    const std::vector<std::string> path = PathOf(fileName);
    if (!SafeCardPath(path)) {
        wxLogDebug("refusing unsafe file name %s", DisplayName(fileName));
        return kDownloadFailed;
    }
    // A name the card holds twice in one folder is saved under the name it
    // was listed with (its suffix tells it apart).
    const CardEntry* listed = Listed(fileName);
    const wxString localName = listed != nullptr ? listed->listed.name.AfterLast('/')
                                                 : wxString::FromUTF8(path.back().c_str());
    return DownloadThrough(*this, localDirectory, fileName, localName, overwriteMode);
}

SourceRead MMCInterface::ReadFile(const wxString& fileName, uint64_t offset, uint64_t length,
                                  ByteSink& sink) {
    EndChanges(); // the card as it is, deletes included
    readFailure.clear();
    if (!connected || !OpenForReading(fileName, PathOf(fileName)))
        return SourceRead::kFailed;
    if (entry.attributes & kFatAttrDirectory) {
        // Only files are copied; a folder of the card is not a picture.
        FatClose(&entry);
        return SourceRead::kFailed;
    }
    // Bytes another entry also claims are no file's for sure: not handed out.
    uint32_t owner = 0;
    wxString other;
    if (!SharedWith(entry, owner, other) || !other.empty()) {
        FatClose(&entry);
        readFailure =
            other.empty()
                ? wxString::Format(_("Download failed for %s: the card could not be read."),
                                   DisplayName(fileName))
                : failure;
        return SourceRead::kFailed;
    }
    SourceFile info;
    info.size = entry.fileSize;
    info.recorded = FatTimeToLocal(entry.writeDate, entry.writeTime);
    sink.Begin(info);
    const uint64_t start = std::min<uint64_t>(offset, info.size);
    const uint64_t wanted = std::min<uint64_t>(length, info.size - start);
    const bool toTheEnd = start + wanted == info.size;
    card.lastReadFailure = kMmcOk;
    volume.lastError = kFatOk;
    // The module seeks within 2 GiB; a read from further on is refused.
    bool ok =
        start == 0 || (start <= INT32_MAX && FatSeek(&entry, static_cast<int32_t>(start), 0) == 0);
    // A read of a file's first part (a picture's thumbnail) takes from the
    // card only the blocks it asks for: the block stream runs ahead only for
    // a read to the file's end, which wants the blocks after it.
    if (!toTheEnd && MmcEndStream(&card) == kMmcOk)
        MmcSetReadAhead(&card, nullptr, nullptr);
    bool ended = false;
    uint64_t copied = 0;
    while (ok) {
        // Whole chunks up to the file's end, whose read comes back short; a
        // read of the file's first part asks for no more than it wants.
        const uint32_t ask = !toTheEnd && wanted - copied < kMmcTransferSize
                                 ? static_cast<uint32_t>(wanted - copied)
                                 : kMmcTransferSize;
        const uint32_t got = FatRead(downloadBuffer.data(), 1, ask, &entry);
        copied += got;
        if (got > 0 && !sink.Take(downloadBuffer.data(), got)) {
            ended = true;
            break;
        }
        if (got < ask || (!toTheEnd && copied >= wanted))
            break;
    }
    // The stream a long read kept open ends before anything else uses the link.
    if (MmcEndStream(&card) != kMmcOk)
        wxLogDebug("ending the card's block stream failed");
    MmcSetReadAhead(&card, CardRequest, CardCollect);
    if (card.readRetries + card.writeRetries > 0)
        wxLogDebug("card blocks sent again after a CRC mismatch so far: %u read, %u written",
                   card.readRetries, card.writeRetries);
    FatClose(&entry);
    if (ended)
        return SourceRead::kEnded;
    if (copied != wanted) {
        // The card failed: nothing of it stays under the name.
        wxLogDebug("%llu of %llu bytes copied from the card",
                   static_cast<unsigned long long>(copied),
                   static_cast<unsigned long long>(wanted));
        readFailure = CopyFailureText(fileName);
        return SourceRead::kFailed;
    }
    return SourceRead::kDone;
}

wxString MMCInterface::CopyFailureText(const wxString& fileName) const {
    if (card.lastReadFailure == kMmcBusy)
        return _("the memory card stays busy");
    if (card.lastReadFailure == kMmcDataCorrupt)
        return wxString::Format(_("the card's data did not pass its check: %s"),
                                DisplayName(fileName));
    if (volume.lastError == kFatBadChain || volume.lastError == kFatEnd)
        return wxString::Format(
            _("the card's file system is damaged: the clusters of %s do not hold its size"),
            DisplayName(fileName));
    return wxString::Format(_("Download failed for %s: the card could not be read."),
                            DisplayName(fileName));
}

bool MMCInterface::Mount() {
    ForgetOwners();
    const int mount = FatMount(&volume, &card, MmcReadOp, MmcWriteOp, sectorBuffers);
    FatSetLogHook(&volume, FatDebugLog, nullptr);
    FatSetFatReadAhead(&volume, fatAheadBuffer.data(),
                       static_cast<uint32_t>(fatAheadBuffer.size()));
    if (mount > kFatLastUsableMount) {
        wxLogDebug("FAT init failed with value: %d", mount);
        refusal = MountRefusalText(mount, volume.damage);
        if (!refusal.empty())
            wxLogDebug("%s", refusal);
        return false;
    }
    FatOpenRoot(&volume, &root);
    return true;
}

namespace {

// The device's answer for a delete the FAT module refused.
int DeleteResult(int fatResult) {
    switch (fatResult) {
    case kFatOk:
        return kDeviceOk;
    case kFatNotFound:
    case kFatDeleteFileMissing:
        return kDeviceNoSuchFile;
    case kFatDeletePathMissing:
        return kDeviceNoSuchFolder;
    case kFatInvalidName:
        return kDeviceInvalidName;
    case kFatReadOnly:
        return kDeviceReadOnly;
    case kFatDirectoryNotEmpty:
        return kDeviceFolderNotEmpty;
    case kFatDeviceError:
        return kDeviceCardFault;
    default:
        return kDeviceError;
    }
}

} // namespace

uint64_t MMCInterface::EntryKey(const FatFile& record) {
    return uint64_t{record.entrySector} << 16 | record.entryOffset;
}

void MMCInterface::ForgetOwners() {
    ownersKnown = false;
    owners = FatOwners{};
    ownerIds.clear();
    ownerNames.clear();
    ownersNotWhole.clear();
}

bool MMCInterface::KnowOwners() {
    if (ownersKnown)
        return true;
    EndChanges(); // the map is made from the card as it is
    const auto started = std::chrono::steady_clock::now();
    // Every entry of the tree: the listing when it holds them all, else a
    // walk of the whole tree of its own.
    std::vector<CardEntry> tree;
    const std::vector<CardEntry>* entries = &listing;
    if (!listingValid || !listingWhole) {
        std::vector<uint32_t> visited;
        std::vector<wxString> leftOut;
        if (!ReadFolder(root, {}, true, tree, visited, leftOut))
            return false;
        TellEqualNamesApart(tree);
        entries = &tree;
        for (const wxString& what : leftOut)
            ownersNotWhole += (ownersNotWhole.empty() ? "" : "; ") + what;
    }
    if (FatOwnersRead(&volume, &owners) != kFatOk)
        return false;
    ownerIds.clear();
    ownerNames.clear();
    if (volume.fatType == kFatTypeFat32) {
        ownerNames.push_back("/");
        FatOwnersClaim(&owners, &volume, 1, volume.rootCluster);
    }
    for (const CardEntry& e : *entries) {
        ownerNames.push_back(e.listed.name);
        const auto id = static_cast<uint32_t>(ownerNames.size());
        ownerIds[EntryKey(e.record)] = id;
        FatOwnersClaim(&owners, &volume, id, FatFirstCluster(&e.record));
    }
    ownersKnown = true;
    wxLogDebug("cluster owners of %llu entries: %u FAT reads, %.3f s",
               static_cast<unsigned long long>(entries->size()), owners.reads,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return true;
}

bool MMCInterface::SharedWith(const FatFile& record, uint32_t& id, wxString& other) {
    id = 0;
    other.clear();
    if (!KnowOwners())
        return false;
    const auto found = ownerIds.find(EntryKey(record));
    if (found == ownerIds.end())
        return false;
    id = found->second;
    if (!ownersNotWhole.empty()) {
        // Entries left out of the map may use the same clusters.
        failure = wxString::Format(_("the card's list is not whole: %s"), ownersNotWhole);
        other = "?";
        return true;
    }
    const uint32_t sharer = FatOwnersSharer(&owners, id);
    if (sharer == 0)
        return true;
    other = ownerNames[sharer - 1];
    failure = wxString::Format(
        _("the card's file system is damaged: %s shares its data with %s; check the card"),
        DisplayName(ownerNames[id - 1]), DisplayName(other));
    return true;
}

int MMCInterface::PrepareTransfers() {
    if (!connected)
        return kDeviceError;
    return KnowOwners() ? kDeviceOk : kDeviceCardFault;
}

int MMCInterface::EndChanges() {
    if (!connected || !volume.inRun)
        return kDeviceOk;
    if (FatEndChanges(&volume) == kFatOk)
        return kDeviceOk;
    wxLogDebug("the card did not take the end of a run of changes");
    ForgetListing();
    if (!Mount())
        connected = false;
    return kDeviceCardFault;
}

int MMCInterface::DeleteFile(const wxString&, const wxString& fileName) {
    if (!connected)
        return kDeviceError;
    // A name of the listing stands for its very entry (a name the card holds
    // twice is listed once with a suffix); the listing is read first when
    // there is none.
    if (!listingValid) {
        const int listed = ReadListing(fileName.Find('/') != wxNOT_FOUND);
        if (listed != kDeviceOk && listed != kDeviceListIncomplete)
            return kDeviceCardFault;
    }
    failure.clear();
    const CardEntry* e = Listed(fileName);
    FatFile record{};
    if (e != nullptr) {
        record = e->record;
    } else {
        const std::string path = ModulePath(PathOf(fileName));
        if (path.empty())
            return kDeviceInvalidName;
        if (FatOpen(&volume, path.c_str(), "r", &record) == nullptr) {
            if (volume.lastError == kFatDeviceError)
                return kDeviceCardFault;
            // FatDelete tells a missing folder from a missing file; it finds
            // nothing to delete either.
            return DeleteResult(FatDelete(&volume, path.c_str()));
        }
    }
    // Clusters that another entry also uses are not freed: they may be its data.
    uint32_t owner = 0;
    wxString other;
    if (!SharedWith(record, owner, other)) {
        failure.clear();
        wxLogDebug("the owners of %s's clusters are not known", fileName);
        return kDeviceCardFault;
    }
    if (!other.empty())
        return kDeviceDamaged;
    const uint32_t first = FatFirstCluster(&record);
    FatBeginChanges(&volume);
    const int result = FatDeleteEntry(&volume, &record);
    if (result == kFatOk) {
        FatOwnersRelease(&owners, &volume, owner, first);
        ownerIds.erase(EntryKey(record));
        if (e != nullptr) {
            // The other entries stay where they are, under the names they
            // were listed with.
            listing.erase(listing.begin() + (e - listing.data()));
            IndexListing();
        } else {
            ForgetListing(); // the directory changed
        }
        return kDeviceOk;
    }
    ForgetListing();
    wxLogDebug("deleting %s failed with value: %d", fileName, result);
    // What the module holds in memory (buffers, free count) may no longer
    // be what the card holds: what the run kept back goes to the card, then
    // the volume is read again from the card. A card that cannot be mounted
    // any more is no longer connected.
    FatEndChanges(&volume);
    if (!Mount())
        connected = false;
    return DeleteResult(result);
}

void MMCInterface::Disconnect(int resetRequest) {
    wxLogDebug("MMC disconnect");
    if (connected) {
        // Nothing a run of changes kept back is left unwritten.
        EndChanges();
        MmcEndStream(&card);
    }
    ForgetOwners();
    ReleaseLines(resetRequest);
    ForgetListing();
    connected = false;
}

wxString MMCInterface::GetMemoryName() {
    return _("MMC");
}

wxString MMCInterface::MediumKind() const {
    return connected ? wxString(MmcKindName(card.kind)) : wxString();
}

int64_t MMCInterface::MediumBytes() const {
    return connected ? static_cast<int64_t>(card.cardBytes) : 0;
}

bool MMCInterface::FreeMemoryKnown() {
    return !connected || volume.freeKnown != 0;
}

int64_t MMCInterface::GetFreeMemory() {
    if (connected && !volume.freeKnown && FatCountFree(&volume) != kFatOk) {
        wxLogDebug("counting the card's free space failed");
        return -1;
    }
    const int64_t free = FatFreeBytes(&volume);
    wxLogDebug("free memory: %lld", static_cast<long long>(free));
    return free;
}

int64_t MMCInterface::GetMemorySize() {
    const int64_t size = FatVolumeBytes(&volume);
    wxLogDebug("volume size: %lld", static_cast<long long>(size));
    return size;
}

void MMCInterface::SetDisconnectAction(int) {}

} // namespace vadrel
