// The built-in memory, reached through the DSP's command protocol on the
// DSP's chip select: connect handshake on the ready line, version and memory
// query, resynchronisation, file-name listing, erase, clock, release with a
// recording action, and the file download.
#pragma once

#include "device/ByteSource.h"
#include "device/DeviceInterface.h"
#include "device/DspProtocol.h"

#include <cstdint>
#include <map>
#include <vector>

namespace vadrel {

class LocalDownloadFile;

// Size of the transfer buffer: commands, replies, name blocks and download
// chunks all pass through it.
constexpr size_t kNandTransferBufferSize = 61440;

class NANDInterface : public DeviceInterface, public ByteSource {
public:
    NANDInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine, int resetLine,
                  int readyLine, int spiClock, SpiLink* link, UserDialogs* dialogs = nullptr);
    ~NANDInterface() override;

    int Connect() override;
    bool IsConnected() override;
    int GetFileList(const wxString& directory, wxArrayString& names, wxArrayString& sizes) override;
    int DownloadFile(const wxString& localDirectory, const wxString& fileName,
                     int overwriteMode) override;
    // Erases every file of the built-in memory; the name is ignored.
    int DeleteFile(const wxString& directory, const wxString& fileName) override;
    void Disconnect(int resetRequest) override;
    wxString GetMemoryName() override;
    int64_t GetFreeMemory() override;
    int64_t GetMemorySize() override;
    void SetDisconnectAction(int action) override;
    // Sends the release command with the action: kDeviceOk, kDeviceNotReady
    // (ready line low or unreadable: nothing sent) or kDeviceError.
    int ReleaseWithAction(int action) override;
    // A file of the last listing from the DSP: the request, then the data
    // chunk by chunk. A read that ends before the
    // file's end (the sink's wish, or `length`) resynchronises the DSP.
    SourceRead ReadFile(const wxString& fileName, uint64_t offset, uint64_t length,
                        ByteSink& sink) override;
    // A whole clip is checked against the disk and repaired.
    int FinishFile(LocalDownloadFile& file, const SourceFile& info) override;
    // The release of Disconnect, with its outcome.
    int Release(int resetRequest);
    // The date and time the listing gave the file.
    bool RecordingTime(const wxString& fileName, std::time_t& when) override;

    // Sets the device clock. `dayNumber` is the Julian Day Number of the
    // date, `timeOfDay` hour << 16 | minute << 8 | second.
    int SetTime(uint32_t dayNumber, uint32_t timeOfDay);
    // The version word read by the last version query.
    uint32_t GetFirmwareVersion() const { return firmwareVersion; }

    int GetDisconnectAction() const { return disconnectAction; }

    // The device's file number behind a name of the last listing. Names show
    // the number modulo 9999, so only the listing knows the real one; a name
    // that is not in the last listing has none.
    bool FileNumberForName(const wxString& name, uint32_t& number) const;

private:
    // Finished: the reply was read (its figures are stored); Repeat: wrong
    // header, resynchronised; TransferFailed: the link failed mid-exchange.
    enum class QueryOutcome { Finished, Repeat, TransferFailed };
    enum class PollResult { Found, Timeout, ReadFailed };
    // How one exchange (command, start token, reply with its header) ended.
    enum class ExchangeResult { kOk, kSendFailed, kReadFailed, kNoToken, kWrongHeader };

    QueryOutcome QueryVersion();
    void Resync();
    // Sends `command` (select, bytes, deselect in one USB write), polls for
    // the start token for at most `tokenPolls` polls and reads `replyLength`
    // bytes into the transfer buffer; the first three must be `header`. With
    // `readWithoutToken` a missing token still reads the reply (the header
    // decides). The chip select is released whatever the outcome. A read that
    // failed leaves the DSP in the middle of its reply: it is resynchronised.
    ExchangeResult RunExchange(const uint8_t* command, uint32_t length, int tokenPolls,
                               const uint8_t (&header)[dsp::kHeaderSize], uint32_t replyLength,
                               bool readWithoutToken = false);
    // Reads the name blocks after the listing's header into the lists.
    int ReadNameBlocks(wxArrayString& names, wxArrayString& sizes);
    // The name of a listed entry, unique within the listing being read;
    // `uses` counts the plain names built so far.
    wxString UniqueName(const dsp::FileEntry& entry, std::map<wxString, int>& uses) const;

    // What arrived of a file's data.
    struct Received {
        bool complete = true;    // every byte of the file was read
        bool readFailed = false; // the link gave up
        bool sinkEnded = false;  // the sink wanted no more
    };
    // The steps of ReadFile: asks the DSP for file `number` and reads the
    // header, which must describe the listed file (kDeviceOk; a failure
    // leaves the DSP resynchronised where that is needed); receives the data
    // and hands the bytes from `offset` on, `length` at most, to `sink`.
    int RequestFile(const wxString& fileName, uint32_t number, dsp::FileEntry& header);
    Received ReceiveFile(ByteSink& sink, uint32_t fileSize, uint64_t offset, uint64_t length);

    int Select(bool send);
    int Deselect(bool send);
    // Releases the chip select after a failure; a pending deselect would
    // otherwise wait in the queue for the next exchange.
    void ReleaseSelect();
    // Polls single bytes until `token`: queue select, read one byte (which
    // sends the select), queue deselect. A failed read deselects with send.
    PollResult PollToken(uint8_t token, int maxPolls);
    int SendCommand(const uint8_t* bytes, uint32_t length);
    // Select with send, read `length` bytes, deselect with send.
    int ReadBlock(uint8_t* destination, uint32_t length);

    int disconnectAction = kDisconnectNone;
    std::vector<uint8_t> transferBuffer;
    uint32_t firmwareVersion = 0;
    uint32_t freeMemory = 0;
    uint32_t memorySize = 0;
    std::map<wxString, dsp::FileEntry> listedFiles; // the last listing, by name
};

} // namespace vadrel
