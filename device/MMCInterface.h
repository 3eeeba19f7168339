// The device's memory card: borrowed from the DSP through the ready
// handshake, brought up with the card driver, read and written through the
// FAT module. GetFiles lists the root directory; GetAllFiles also what the
// folders hold, each entry named by its path ("DCIM/100ABCDE/PICT0001.JPG").
// DownloadFile and DeleteFile take such paths.
#pragma once

#include "device/ByteSource.h"
#include "device/CardStart.h"
#include "device/DeviceInterface.h"
#include "device/card/MmcCard.h"
#include "device/fat/Fat.h"
#include "device/fat/FatFile.h"
#include "device/fat/FatOwners.h"

#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace vadrel {

constexpr uint32_t kMmcTransferSize = 61440;
// The longest card path (in characters, separators included) a listing
// goes into: the longest path the FAT module, and the systems that write
// FAT cards, can name. A folder whose contents would lie beyond is named as
// left out.
constexpr size_t kCardMaxPath = kFatMaxPath;

class MMCInterface : public DeviceInterface, public ByteSource {
public:
    MMCInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine, int resetLine,
                 int readyLine, int spiClock, SpiLink* link, UserDialogs* dialogs = nullptr);
    ~MMCInterface() override;

    int Connect() override;
    bool IsConnected() override;
    CardStart LastStart() const { return lastStart; }
    // Why the card's partition table or file system was refused at the last
    // Connect ("the card's file system is damaged: ..."); empty otherwise.
    wxString ConnectFailure() const override { return refusal; }
    wxString StartFailure() const override { return startFailure; }
    // The card's kind ("MMC", "SD 1.x", "SD 2.0", "SDHC", "SDXC") and its
    // capacity from the CSD, once the card started.
    wxString MediumKind() const override;
    int64_t MediumBytes() const override;
    // Card blocks sent again after a CRC mismatch since Connect: read, written.
    uint32_t ReadRetries() const { return card.readRetries; }
    uint32_t WriteRetries() const { return card.writeRetries; }
    // The root directory's files and folders (folders with a trailing "/"
    // and size 0), from the same one-pass read as GetFiles. -1 when the card
    // could not be read.
    int GetFileList(const wxString& directory, wxArrayString& names, wxArrayString& sizes) override;
    // Reads the root directory once; the entries (with their recording
    // times) are kept for RecordingTime and DownloadFile until the card
    // changes.
    int GetFiles(std::vector<ListedFile>& files) override;
    // The root directory and every folder below it, folders before their
    // contents. A folder that leads back into one already read (a damaged
    // card) is not read again. kDeviceListIncomplete, with what was read in
    // `files` and FailureText naming what was not, when a folder's contents
    // lie beyond kCardMaxPath or a folder holds more than 65536 entries.
    int GetAllFiles(std::vector<ListedFile>& files) override;
    wxString FailureText() const override { return failure; }
    // Writes what a run of deletes kept back (FAT sectors, the free count)
    // and marks the volume clean again.
    int EndChanges() override;
    // Builds the map of cluster owners (KnowOwners).
    int PrepareTransfers() override;
    // False on a FAT32 card whose FSInfo count was not taken until the
    // free space is counted.
    bool FreeMemoryKnown() override;
    // Copies one file of the card (a name of the root directory or a path
    // through folders) into the local directory, under its own name: the
    // caller chooses the directory, folders included. Every part of the path
    // must be a safe local name, or the file is refused. The overwrite mode
    // decides about an existing local file, as for the built-in memory. A
    // card that fails during the copy makes it a failure; an older local
    // file then stays as it was. A file whose clusters another entry also
    // uses is not copied (the message names both).
    int DownloadFile(const wxString& localDirectory, const wxString& fileName,
                     int overwriteMode) override;
    // A file of the card (a name or a path), from the listing when it holds
    // the name; a card that fails during the read makes it kFailed, with the
    // reason in ReadFailure. An entry whose clusters another entry also uses
    // is not read (the reason names both).
    SourceRead ReadFile(const wxString& fileName, uint64_t offset, uint64_t length,
                        ByteSink& sink) override;
    wxString ReadFailure(const wxString&) const override { return readFailure; }
    // Deletes one file or empty folder (a name or a path). A name of the
    // last listing deletes the very entry listed under it; the other listed
    // names stay valid. An entry whose clusters another entry of the card
    // also uses is not deleted (kDeviceDamaged, FailureText names both).
    // Deletes form a run that EndChanges ends (the volume is marked dirty
    // once, FAT sectors are written once). After a failure the volume is
    // mounted again, so the list and the free space come from the card.
    int DeleteFile(const wxString& directory, const wxString& fileName) override;
    // Ends an open run of changes first: nothing is left unwritten.
    void Disconnect(int resetRequest) override;
    wxString GetMemoryName() override;
    int64_t GetFreeMemory() override;
    int64_t GetMemorySize() override;
    void SetDisconnectAction(int action) override;

    // The write time of a listed entry as the device's local time; false when
    // the name is not in the root directory. Taken from the last listing.
    bool RecordingTime(const wxString& fileName, std::time_t& when) override;

private:
    // What a listing keeps of an entry: enough to read the file without
    // looking it up again.
    struct CardEntry {
        ListedFile listed;
        std::vector<std::string> path; // the names from the root on, as stored (UTF-8)
        FatFile record;                // as the directory read gave it, at the file's start
    };
    // Reads the root directory (and with `folders` everything below it) into
    // `listing`; 0 or -1.
    int ReadListing(bool folders);
    // Appends the entries of `folder` (at `path`) to `out`, and with
    // `recurse` the contents of its folders after each; false when the card
    // could not be read.
    bool ReadFolder(const FatFile& folder, const std::vector<std::string>& path, bool recurse,
                    std::vector<CardEntry>& out, std::vector<uint32_t>& visited,
                    std::vector<wxString>& leftOut);
    // Which entry owns which cluster, from the whole tree and the whole FAT:
    // built once per connection (at the first delete or download), kept in
    // step with the deletes, thrown away when the card is mounted again.
    // False when the card could not be read.
    bool KnowOwners();
    void ForgetOwners();
    // The owner number of `record` and the listed path of an entry that
    // shares its data (empty when none does; then `failure` says so in
    // words). A map that left entries out counts every entry as shared
    // ("?"). False when that cannot be told (the card could not be read, or
    // the entry is not in the map).
    bool SharedWith(const FatFile& record, uint32_t& id, wxString& other);
    // Key of a directory entry by its place on the card.
    static uint64_t EntryKey(const FatFile& record);
    // The stored names along `fileName`: the listed entry's, else the name
    // split at "/".
    std::vector<std::string> PathOf(const wxString& fileName) const;
    void ForgetListing();
    // The listed entry of `fileName` (compared as the FAT module compares
    // names), or null.
    const CardEntry* Listed(const wxString& fileName) const;
    void IndexListing();
    // Opens `fileName` for reading into `entry`: from the listing when it
    // holds the name, else by looking it up on the card.
    bool OpenForReading(const wxString& fileName, const std::vector<std::string>& path);

    std::vector<CardEntry> listing;
    bool listingValid = false;
    bool listingWhole = false; // the listing holds the folders' contents too
    wxString failure;
    FatOwners owners;
    bool ownersKnown = false;
    wxString ownersNotWhole; // what the map leaves out (a list that was not whole)
    std::unordered_map<uint64_t, uint32_t> ownerIds; // entry key -> owner number
    std::vector<wxString> ownerNames;                // owner number - 1 -> listed path
    CardStart lastStart = CardStart::kNotConnected;
    wxString refusal;
    wxString startFailure;
    wxString readFailure; // why the last ReadFile failed, for the user
    std::unordered_map<std::string, size_t> listingIndex;
    // Why a copy from the card ended early, for the user.
    wxString CopyFailureText(const wxString& fileName) const;
    // Mounts the card's volume (buffers emptied, free space counted) and opens
    // its root directory; false when the volume is not usable, with the
    // reason in `refusal` when the volume was refused for what it holds.
    bool Mount();

    FatFile entry{};
    FatFile root{};
    FatVolume volume{};
    MmcCard card{};
    FatSectorBuffer sectorBuffers[3]{};
    std::vector<uint8_t> downloadBuffer;
    std::vector<uint8_t> driverBuffer;
    std::vector<uint8_t> fatAheadBuffer; // FAT sectors read ahead of a download's data
};

// A FAT date and time (device-local) as a calendar time; 0 when unset or
// not a real date and time (0xFFFF, month 0 or 13, day 0, 25 o'clock).
std::time_t FatTimeToLocal(uint16_t date, uint16_t time);

} // namespace vadrel
