/*
 * Plays the DSP's side of the SPI protocol byte by byte. Bytes from the PC are collected into a
 * command, a complete command is executed, and its answer is queued as segments that later polls
 * drain. The queue outlives single transfers, so a reply can be read in pieces of whatever size.
 * Commands are heard only after the handshake: a falling chip select requests the bus, polls of
 * the ready line grant it, and a release command gives it back. Reset or loss of power puts the
 * handshake back to its start.
 */
#include "Dsp.h"

#include "Demo.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace vadrel::sim {

namespace {

// Commands: "KQ" and two letters, then their parameters.
struct DspCommand {
    const char* name;
    // Parameter bytes after the four letters. The longest command takes 8, which with its name
    // exactly fills the 12 bytes of command_, so a longer one needs a larger buffer.
    size_t parameters;
};
// Used for recognising a name and its length; Execute has its own chain of names, so a new command
// must be added in both places.
constexpr DspCommand kDspCommands[] = {
    {"KQRV", 0}, {"KQRN", 0}, {"KQRC", 0}, {"KQWT", 8}, {"KQWP", 1}, {"KQRF", 4},
};

} // namespace

// Keeps references to spec and trace, so both must outlive the DSP.
Dsp::Dsp(const DeviceSpec& spec, Trace& trace, std::function<bool()> counterReset)
    : spec_(spec), trace_(trace), counterReset_(std::move(counterReset)),
      wrongHeadersLeft_(spec.wrongVersionHeaders) {
    // The clock starts at the host's UTC time.
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    clockDay_ = JulianDay(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    clockSeconds_ = static_cast<uint32_t>(utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec);
    // The steady clock measures the time since, so a change of the host's wall clock does not move
    // the DSP's time.
    clockSetAt_ = std::chrono::steady_clock::now();
}

bool Dsp::Load(std::string& error) {
    return memory_.Load(spec_, error);
}

// Acts on changes of the line; repeating the same level does nothing. Leaving reset does not raise
// ready: the chip select has to fall again and the polls be counted afresh.
void Dsp::SetReset(bool asserted) {
    if (asserted == inReset_) {
        return;
    }
    inReset_ = asserted;
    if (asserted) {
        ready_ = false;
        requested_ = false;
        Abort();
        trace_.Line("DSP reset");
    } else {
        trace_.Line("DSP running");
    }
}

void Dsp::Select() {
    commandLength_ = 0;
    // The chip select falling while the DSP is not attached is the PC's
    // request for the bus: the DSP finishes what it records and then raises
    // the ready line (see PollReady).
    if (inReset_ || ready_ || requested_) {
        return;
    }
    requested_ = true;
    // Selecting again during the wait returns above and so does not restart this count.
    pollsSinceRequest_ = 0;
    // The clip is stored at the request, before ready can rise, so a file list read after the
    // handshake already includes it.
    if (clipRecording_) {
        clipRecording_ = false;
        DspFile clip = Recording(spec_.recordClip, "avi", true);
        if (memory_.Add(clip)) {
            trace_.Line("DSP recorded clip %u", memory_.Files().back().number);
        }
    }
}

void Dsp::Deselect() {
    // A command cut short by the chip select is dropped.
    commandLength_ = 0;
}

// Progress is counted in polls, not in time. With readyFromPoll at 3, two polls return false and
// the third raises the line; kNever leaves the PC waiting.
bool Dsp::PollReady() {
    if (!ready_ && requested_ && !inReset_) {
        ++pollsSinceRequest_;
        if (spec_.readyFromPoll != kNever && pollsSinceRequest_ >= spec_.readyFromPoll) {
            ready_ = true;
            requested_ = false;
            trace_.Line("DSP ready (poll %d)", pollsSinceRequest_);
        }
    }
    return ready_;
}

// Either buffer may be null: without mosi the PC just reads, without miso the reply still advances
// but its bytes are discarded.
void Dsp::Exchange(const uint8_t* mosi, uint8_t* miso, size_t n) {
    if (inReset_ || !ready_) {
        // Not attached to the PC: the DSP neither listens nor drives MISO.
        if (miso != nullptr) {
            std::memset(miso, kIdleByte, n);
        }
        return;
    }
    if (mosi == nullptr) {
        Serve(miso, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = mosi[i];
        uint8_t out = kDspWait;
        // The idle byte is a poll only between commands. Inside one it is data, so a parameter
        // such as a file number may contain it.
        if (b == kIdleByte && commandLength_ == 0) {
            out = ServeOne(); // the PC polls
        } else {
            CommandByte(b);
        }
        if (miso != nullptr) {
            miso[i] = out;
        }
    }
}

// Collects one byte at a time. The needed length starts at 4 and is extended by the parameters
// once the name is known; a command without parameters runs on its fourth byte.
void Dsp::CommandByte(uint8_t b) {
    if (commandLength_ == 0) {
        if (b != 'K') {
            // Anything but a command start (the PC's resynchronisation
            // bytes among them) drops the reply in progress: afterwards the
            // DSP answers with its wait byte until it gets a command.
            Abort();
            return;
        }
        commandNeeded_ = 4;
    } else if (commandLength_ == 1 && b != 'Q') {
        // The byte that broke the pair may itself start a command: in "KKQRV" the second K is
        // taken as a new start and KQRV still runs. The length is 0 by then, so this recurses just
        // once.
        commandLength_ = 0;
        Abort();
        CommandByte(b);
        return;
    }
    command_[commandLength_++] = b;
    if (commandLength_ == 4) {
        std::string name(reinterpret_cast<const char*>(command_), 4);
        const DspCommand* found = nullptr;
        for (const auto& c : kDspCommands) {
            if (name == c.name) {
                found = &c;
            }
        }
        if (found == nullptr) {
            trace_.Line("DSP> %s (unknown, ignored)", name.c_str());
            commandLength_ = 0;
            Abort();
            return;
        }
        commandNeeded_ = 4 + found->parameters;
    }
    if (commandLength_ == commandNeeded_) {
        Execute();
        commandLength_ = 0;
    }
}

// Clears the reply alone; commandLength_ is left to the callers.
void Dsp::Abort() {
    reply_.clear();
}

// The clock needs no care here, since Now derives it from the steady clock. The count of wrong
// version headers still to send also carries on.
void Dsp::PowerDown() {
    inReset_ = false;
    ready_ = false;
    requested_ = false;
    pollsSinceRequest_ = 0;
    clipRecording_ = false;
    commandLength_ = 0;
    commandNeeded_ = 0;
    reply_.clear();
    trace_.Line("DSP powered down");
}

bool Dsp::TokenWithheld(const std::string& command) const {
    return spec_.noTokenCommands.count("all") != 0 || spec_.noTokenCommands.count(command) != 0;
}

void Dsp::Execute() {
    std::string name(reinterpret_cast<const char*>(command_), 4);
    // A new command replaces whatever was left unread of the previous reply.
    reply_.clear();
    if (TokenWithheld(name)) {
        trace_.Line("DSP> %s (start token withheld)", name.c_str());
        // Returning before the dispatch means the command has no effect either: a withheld KQRC
        // erases nothing and a withheld KQWP keeps the bus.
        Endless(kDspWait);
        return;
    }
    const uint8_t* p = command_ + 4;
    if (name == "KQRV") {
        trace_.Line("DSP> KQRV");
        ReplyVersion();
    } else if (name == "KQRN") {
        trace_.Line("DSP> KQRN");
        ReplyNames();
    } else if (name == "KQRC") {
        trace_.Line("DSP> KQRC");
        Erase();
    } else if (name == "KQWT") {
        trace_.Line("DSP> KQWT day %u time 0x%06X", Get32LE(p), Get32LE(p + 4));
        SetClock(Get32LE(p), Get32LE(p + 4));
    } else if (name == "KQWP") {
        trace_.Line("DSP> KQWP %u", p[0]);
        Release(p[0]);
    } else if (name == "KQRF") {
        trace_.Line("DSP> KQRF %u", Get32LE(p));
        ReplyFile(Get32LE(p));
    }
}

void Dsp::Busy(int count) {
    // A negative count must not reach the cast to size_t, where it would become an enormous run.
    if (count > 0) {
        Segment s;
        s.fill = kDspWait;
        s.count = static_cast<size_t>(count);
        reply_.push_back(std::move(s));
    }
}

// Segments queued behind this one are never reached; the run ends when the reply is cleared.
void Dsp::Endless(uint8_t b) {
    Segment s;
    s.fill = b;
    s.endless = true;
    reply_.push_back(std::move(s));
}

void Dsp::Literal(std::vector<uint8_t> bytes) {
    Segment s;
    // The size has to be taken before the move empties the vector.
    s.count = bytes.size();
    s.bytes = std::move(bytes);
    reply_.push_back(std::move(s));
}

// Stops at the terminating zero, which is not sent; replies that contain zero bytes need the
// vector overload.
void Dsp::Literal(const char* text) {
    Literal(std::vector<uint8_t>(text, text + std::strlen(text)));
}

// Shares ownership of the contents instead of copying them, so they stay valid until the segment
// is dropped.
void Dsp::FileData(std::shared_ptr<const std::vector<uint8_t>> data) {
    Segment s;
    s.count = data->size();
    s.file = std::move(data);
    reply_.push_back(std::move(s));
}

uint8_t Dsp::ServeOne() {
    uint8_t b = kDspWait;
    Serve(&b, 1);
    return b;
}

// Fills n bytes across segment borders and remembers the position for the next call. With two wait
// bytes and "KQWT" queued, a read of 10 gives the two, the four letters and four more wait bytes.
void Dsp::Serve(uint8_t* miso, size_t n) {
    size_t done = 0;
    while (done < n && !reply_.empty()) {
        Segment& s = reply_.front();
        if (s.endless) {
            if (miso != nullptr) {
                std::memset(miso + done, s.fill, n - done);
            }
            return;
        }
        size_t k = std::min(n - done, s.count - s.pos);
        if (miso != nullptr) {
            if (s.file) {
                std::memcpy(miso + done, s.file->data() + s.pos, k);
            } else if (!s.bytes.empty()) {
                std::memcpy(miso + done, s.bytes.data() + s.pos, k);
            } else {
                std::memset(miso + done, s.fill, k);
            }
        }
        s.pos += k;
        done += k;
        if (s.pos == s.count) {
            // A repeating segment must not be empty, or this loop would never advance; the list
            // block that uses it holds at least 512 bytes.
            if (s.repeat) {
                s.pos = 0;
            } else {
                reply_.pop_front();
            }
        }
    }
    // Nothing to say: the DSP answers that it waits for a command.
    if (done < n && miso != nullptr) {
        std::memset(miso + done, kDspWait, n - done);
    }
}

void Dsp::ReplyVersion() {
    Busy(spec_.busyBytes);
    std::vector<uint8_t> reply = {kDspStartToken, 'Q', 'W', 'V'};
    // With a setting of 2, the first two version replies carry the wrong letter and the third is
    // right. The fields after the header are correct in each.
    if (wrongHeadersLeft_ > 0) {
        --wrongHeadersLeft_;
        reply[3] = 'X';
        trace_.Line("DSP< wrong version header (%d more)", wrongHeadersLeft_);
    }
    reply.resize(16);
    Put32LE(&reply[4], spec_.dspVersion);
    Put32LE(&reply[8], memory_.Size());
    Put32LE(&reply[12], memory_.Free());
    Literal(std::move(reply));
}

void Dsp::ReplyNames() {
    Busy(spec_.busyBytes);
    Literal("KQWN");
    const auto& files = memory_.Files();
    // Packs the time in 6-bit fields, unlike the 8-bit ones of KQWT: 3723 seconds is 1:02:03 and
    // becomes 4096 + 128 + 3 = 4227. Byte 7 and the rest of a short type are not written, so the
    // entry must be zeroed beforehand.
    auto entry = [](uint8_t* e, const DspFile& f) {
        uint32_t h = f.seconds / 3600, m = f.seconds / 60 % 60, s = f.seconds % 60;
        Put32LE(e, f.number);
        std::memcpy(e + 4, f.type.data(), std::min<size_t>(f.type.size(), 3));
        Put32LE(e + 8, (h << 12) | (m << 6) | s);
        Put32LE(e + 12, f.dayNumber);
        Put32LE(e + 16, static_cast<uint32_t>(f.data->size()));
    };
    if (spec_.listNoEnd) {
        // One block of the stored files over and over, never an end mark.
        std::vector<uint8_t> block(static_cast<size_t>(spec_.blockBusyBytes), kDspWait);
        block.push_back(kDspReady);
        block.resize(block.size() + kDspNameBlockSize, 0xFF);
        // Taken after the last resize, which may move the buffer, and counted from the end because
        // the busy prefix varies in length.
        uint8_t* entries = block.data() + block.size() - kDspNameBlockSize;
        for (size_t i = 0; i < kDspEntriesPerBlock; ++i) {
            uint8_t* e = entries + i * kDspNameEntrySize;
            std::memset(e, 0, kDspNameEntrySize);
            if (files.empty()) {
                // Made-up numbers start at 1, since a 0 would read as the end mark.
                Put32LE(e, static_cast<uint32_t>(i + 1));
            } else {
                entry(e, files[i % files.size()]);
            }
        }
        Segment s;
        s.count = block.size();
        s.bytes = std::move(block);
        s.repeat = true;
        reply_.push_back(std::move(s));
        trace_.Line("DSP< file list without end mark");
        return;
    }
    // The list ends with an entry of number 0, so a full last block is
    // followed by one more that holds only the end mark.
    size_t blocks = files.size() / kDspEntriesPerBlock + 1;
    for (size_t b = 0; b < blocks; ++b) {
        Busy(spec_.blockBusyBytes);
        std::vector<uint8_t> block(1 + kDspNameBlockSize, 0xFF);
        block[0] = kDspReady;
        uint8_t* entries = block.data() + 1;
        // Zeroing creates the end mark: the first entry the loop leaves unfilled has number 0. The
        // 16 entries take 320 bytes, and the other 192 stay 0xFF.
        std::memset(entries, 0, kDspEntriesPerBlock * kDspNameEntrySize);
        for (size_t i = 0; i < kDspEntriesPerBlock; ++i) {
            size_t index = b * kDspEntriesPerBlock + i;
            if (index >= files.size()) {
                break;
            }
            entry(entries + i * kDspNameEntrySize, files[index]);
        }
        Literal(std::move(block));
    }
}

void Dsp::Erase() {
    // An erase that never finishes leaves the stored files untouched.
    if (spec_.eraseForever) {
        Endless(kDspWait);
        return;
    }
    // The parameters are asked at the moment of the erase. The first test is needed because
    // calling an empty std::function throws.
    memory_.EraseAll(counterReset_ && counterReset_());
    Busy(spec_.eraseBusyBytes);
    Literal(std::vector<uint8_t>{kDspReady});
}

// The time word holds hour, minute and second in one byte each: 0x0C2238 is 12:34:56, or 45296
// seconds. Fields out of range are clamped, so hour 24 becomes 23; the day is taken as given.
void Dsp::SetClock(uint32_t dayNumber, uint32_t timeWord) {
    uint32_t h = (timeWord >> 16) & 0xFF, m = (timeWord >> 8) & 0xFF, s = timeWord & 0xFF;
    clockDay_ = dayNumber;
    clockSeconds_ = std::min<uint32_t>(h, 23) * 3600 + std::min<uint32_t>(m, 59) * 60 +
                    std::min<uint32_t>(s, 59);
    clockSetAt_ = std::chrono::steady_clock::now();
    Busy(spec_.busyBytes);
    Literal("KQWT");
}

void Dsp::Now(uint32_t& dayNumber, uint32_t& seconds) const {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - clockSetAt_);
    // Whole days carry over into the day number: set to 86390 and read 20 seconds later, the total
    // of 86410 gives the next day, second 10.
    uint64_t total = clockSeconds_ + static_cast<uint64_t>(elapsed.count());
    dayNumber = clockDay_ + static_cast<uint32_t>(total / 86400);
    seconds = static_cast<uint32_t>(total % 86400);
}

DspFile Dsp::Recording(const std::string& source, const char* type, bool clip) {
    std::vector<uint8_t> bytes;
    std::string name = std::string("x.") + type;
    if (!source.empty()) {
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A source that is unset, unreadable or empty falls back to the first built-in demo file of
    // the wanted kind.
    if (bytes.empty()) {
        for (const auto& demo : DemoFiles()) {
            std::string demoName = demo.name;
            // The length test comes first because a shorter name would make the offset wrap around
            // and compare throw.
            bool isClip =
                demoName.size() > 4 && demoName.compare(demoName.size() - 4, 4, ".avi") == 0;
            if (isClip == clip) {
                bytes.assign(demo.data, demo.data + demo.size);
                break;
            }
        }
    }
    DspFile file;
    bool numbered = false;
    MakeDspFile(name, std::move(bytes), spec_.clipBrokenSizes, file, numbered);
    // Stamped after the file is made, so the DSP's own clock decides its date and time.
    Now(file.dayNumber, file.seconds);
    return file;
}

void Dsp::Release(uint8_t action) {
    // Released, the DSP goes back to its own work and no longer listens.
    ready_ = false;
    // With both flags down, the next falling chip select counts as a new request.
    requested_ = false;
    if (action == static_cast<uint8_t>(DspAction::Picture)) {
        if (memory_.Add(Recording(spec_.recordPicture, "jpg", false))) {
            trace_.Line("DSP recorded picture %u", memory_.Files().back().number);
        }
    } else if (action == static_cast<uint8_t>(DspAction::Clip)) {
        // The clip runs until the PC asks for the bus again.
        clipRecording_ = true;
    }
}

// Sends a 24-byte head and then the contents. The time here is the plain second of the day, not
// the packed form of the file list.
void Dsp::ReplyFile(uint32_t number) {
    Busy(spec_.busyBytes);
    const DspFile* file = memory_.Find(number);
    if (file == nullptr) {
        // No such file: an error header instead of "QWF".
        Literal("KQWE");
        return;
    }
    std::vector<uint8_t> head = {kDspStartToken, 'Q', 'W', 'F'};
    head.resize(4 + kDspFileHeaderSize, 0);
    uint8_t* h = head.data() + 4;
    Put32LE(h, file->number);
    std::memcpy(h + 4, file->type.data(), std::min<size_t>(file->type.size(), 3));
    Put32LE(h + 8, file->dayNumber);
    Put32LE(h + 12, file->seconds);
    Put32LE(h + 16, static_cast<uint32_t>(file->data->size()));
    Literal(std::move(head));
    FileData(file->data);
}

} // namespace vadrel::sim
