// Throughput of the simulated SPI bus in untimed mode: a large DSP file
// download and a long multiple-block card read, in the host's own framing
// (61440-byte read commands). Not a test: run it by hand with the library
// on the loader path:  LD_LIBRARY_PATH=<build>/sim <build>/bin/ftd2xx_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Status = uint32_t;
// These pointers are filled by dlsym in main, and Send and Receive call through them, so neither
// may run before that.
Status (*OpenEx)(void*, uint32_t, void**);
Status (*Close)(void*);
Status (*Read)(void*, void*, uint32_t, uint32_t*);
Status (*Write)(void*, void*, uint32_t, uint32_t*);
Status (*SetBitMode)(void*, uint8_t, uint8_t);

void* handle = nullptr;
constexpr uint8_t kLevels = 0x78, kDirections = 0x7B;

void Send(std::vector<uint8_t> bytes) {
    uint32_t written = 0;
    Write(handle, bytes.data(), uint32_t(bytes.size()), &written);
}

// One call may deliver fewer bytes than asked for, so it repeats until n have arrived. A call that
// brings none ends the program, as the loop would otherwise spin forever. With n zero it reads
// nothing, and dest may then be null.
void Receive(uint8_t* dest, size_t n) {
    size_t got = 0;
    while (got < n) {
        uint32_t r = 0;
        Read(handle, dest + got, uint32_t(n - got), &r);
        if (r == 0) {
            std::fprintf(stderr, "read stalled\n");
            std::exit(1);
        }
        got += r;
    }
}

// Select, optional write, read n, deselect.
void Transfer(int cs, const std::vector<uint8_t>& out, uint8_t* in, size_t n) {
    // Select, data and deselect are gathered into one write, so the chip runs them in order
    // without a USB round trip between them.
    std::vector<uint8_t> cmd = {0x80, uint8_t(kLevels & ~(1 << cs)), kDirections};
    if (!out.empty()) {
        // The MPSSE takes the length minus one, low byte first: 8 bytes are sent as 7, 0. An empty
        // block must be skipped, since its length would wrap to 0xFFFF and mean 65536 bytes.
        cmd.insert(cmd.end(), {0x11, uint8_t(out.size() - 1), uint8_t((out.size() - 1) >> 8)});
        cmd.insert(cmd.end(), out.begin(), out.end());
    }
    if (n > 0) {
        // A read of 61440 bytes is encoded as 0xFF, 0xEF. The closing 0x87 makes the chip send its
        // answer at once and not wait for the latency timer.
        cmd.insert(cmd.end(), {0x20, uint8_t(n - 1), uint8_t((n - 1) >> 8), 0x87});
    }
    cmd.insert(cmd.end(), {0x80, kLevels, kDirections});
    Send(cmd);
    Receive(in, n);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main() {
    // RTLD_NOW resolves all symbols here, so an incomplete library is reported by dlerror and not
    // in the middle of a run.
    void* lib = dlopen("libftd2xx.so", RTLD_NOW);
    if (lib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    OpenEx = reinterpret_cast<decltype(OpenEx)>(dlsym(lib, "FT_OpenEx"));
    Close = reinterpret_cast<decltype(Close)>(dlsym(lib, "FT_Close"));
    Read = reinterpret_cast<decltype(Read)>(dlsym(lib, "FT_Read"));
    Write = reinterpret_cast<decltype(Write)>(dlsym(lib, "FT_Write"));
    SetBitMode = reinterpret_cast<decltype(SetBitMode)>(dlsym(lib, "FT_SetBitMode"));

    const size_t fileSize = 64u << 20;
    std::string dir = std::filesystem::temp_directory_path().string() + "/vadrel_sim_bench";
    std::filesystem::create_directories(dir + "/files");
    {
        // The block frees these 64 MiB before anything is timed. Each stream is a temporary,
        // closed at the end of its statement, so the files are complete when the simulator opens
        // them.
        std::vector<char> data(fileSize, 0x5A);
        std::ofstream(dir + "/files/0001_20100101_000000.jpg", std::ios::binary)
            .write(data.data(), long(data.size()));
        std::ofstream(dir + "/card.img", std::ios::binary).write(data.data(), long(data.size()));
    }
    std::ofstream(dir + "/sim.ini")
        << "[device]\ndsp_files = " << dir << "/files\ndsp_memory_size = 200000000\n"
        << "card_image = " << dir << "/card.img\n";
    // Set before the first call through the loaded functions, so the device opened below is the
    // one just described.
    setenv("VADREL_SIM_CONFIG", (dir + "/sim.ini").c_str(), 1);

    char name[] = "Vadrel A";
    if (OpenEx(name, 2, &handle) != 0) {
        std::fprintf(stderr, "cannot open the device\n");
        return 1;
    }
    // Mode 2 switches the channel to the MPSSE, which must be on before command bytes are sent.
    SetBitMode(handle, 0, 2);
    Send({0x80, kLevels, kDirections, 0x82, 0x00, 0x00});
    // Ready handshake, then the file request.
    Send({0x80, uint8_t(kLevels & ~(1 << 4)), kDirections, 0x83});
    uint8_t pin = 0;
    // The pin byte is not examined, but it has to be taken, or it would shift all later reads by
    // one.
    Receive(&pin, 1);
    Send({0x80, kLevels, kDirections});
    std::vector<uint8_t> buffer(61440);
    Transfer(4, {'K', 'Q', 'R', 'F', 1, 0, 0, 0}, nullptr, 0);
    // Polls one byte at a time until the reply begins. That byte and the 23 read next make up a
    // 24-byte header, after which the file data starts.
    do {
        Transfer(4, {}, buffer.data(), 1);
    } while (buffer[0] != 'K');
    Transfer(4, {}, buffer.data(), 23);

    auto start = std::chrono::steady_clock::now();
    for (size_t left = fileSize; left > 0;) {
        // 67108864 bytes take 1092 full reads and a last one of 16384.
        size_t n = left < buffer.size() ? left : buffer.size();
        Transfer(4, {}, buffer.data(), n);
        left -= n;
    }
    double dsp = Seconds(start);
    // The size is in units of 2^20 bytes and the rate in units of 10^6, so 64 MiB in one second
    // prints as 67.1 MB/s.
    std::printf("DSP download: %zu MiB in %.3f s = %.1f MB/s\n", fileSize >> 20, dsp,
                fileSize / dsp / 1e6);

    // Card: CMD0, CMD1, then one multiple-block read of the whole image.
    Send({0x11, 9, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Transfer(5, {0x40, 0, 0, 0, 0, 0x95}, buffer.data(), 8);
    // CMD1 is repeated until the card reports that it has left the idle state; the status is
    // looked for in the second byte of the answer.
    do {
        Transfer(5, {0x41, 0, 0, 0, 0, 0x95}, buffer.data(), 8);
    } while (buffer[1] != 0x00);
    // Command 0x52 is CMD18. It is sent by hand because Transfer would raise the select line
    // afterwards, and the stream needs it low until the end.
    Send({0x80, uint8_t(kLevels & ~(1 << 5)), kDirections, 0x11, 5, 0, 0x52, 0, 0, 0, 0, 0x95});
    // 131072 blocks of 517 bytes make 67764224, so the printed rate includes the framing and not
    // just the image data.
    size_t wire = fileSize / 512 * 517; // gap, token, data and CRC per block
    start = std::chrono::steady_clock::now();
    for (size_t left = wire; left > 0;) {
        size_t n = left < buffer.size() ? left : buffer.size();
        Send({0x20, uint8_t(n - 1), uint8_t((n - 1) >> 8), 0x87});
        Receive(buffer.data(), n);
        left -= n;
    }
    double card = Seconds(start);
    std::printf("Card read:    %zu MiB in %.3f s = %.1f MB/s\n", wire >> 20, card,
                wire / card / 1e6);
    Close(handle);
    std::filesystem::remove_all(dir);
    return 0;
}
