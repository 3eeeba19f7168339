// Times the clip repair on a large generated clip against ffmpeg's stream
// copy of the same clip.
//
//   bench_cliprepair [MiB] [directory] [broken places] [window KiB]
//
// Writes a clip of about MiB mebibytes (default 1024) of real MJPEG frames in
// the recorder's downloaded form into the directory (default /tmp), breaks
// the chain of sizes in the given number of places (default 0), and times:
//   - RepairClip through std::FILE* (what a download does),
//   - RepairClip through positioned reads and writes on a descriptor,
//   - ffmpeg -i clip.avi -c copy out.avi on the repaired clip.
// ffprobe's packet counts of the repaired clip must equal the frames written
// minus nothing (broken sizes lose no frame). Files are removed at the end.
#include "cliprepair/ClipGenerator.h"
#include "common/ByteOrder.h"
#include "device/ClipRepair.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vadrel;
using namespace vadrel::testclip;

namespace {

class DescriptorClipFile : public ClipFile {
public:
    explicit DescriptorClipFile(int fd) : fd_(fd) {}
    int64_t Size() override {
        struct stat st;
        return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    ClipIo ReadAt(int64_t offset, uint8_t* data, size_t n) override {
        return pread(fd_, data, n, offset) == static_cast<ssize_t>(n) ? ClipIo::kOk
                                                                      : ClipIo::kTransferFailed;
    }
    ClipIo WriteAt(int64_t offset, const uint8_t* data, size_t n) override {
        return pwrite(fd_, data, n, offset) == static_cast<ssize_t>(n) ? ClipIo::kOk
                                                                       : ClipIo::kTransferFailed;
    }

private:
    int fd_;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Written {
    uint32_t frames = 0;
    bool ok = false;
};

// Streams the clip to `path`; breaks the size fields of `broken` chunks
// spread over the clip (each made to point into the middle of its frame).
Written WriteClip(const std::string& path, const std::vector<Bytes>& frames, uint64_t bytes,
                  int broken) {
    Written w;
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    if (!f)
        return w;
    std::vector<char> buffer(1 << 20);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    DownloadedClipWriter writer(
        ClipFormat{640, 480, 1, 30, 0, 0, 0},
        [f](const uint8_t* d, size_t n) { return std::fwrite(d, 1, n, f) == n; });
    std::vector<int64_t> positions;
    size_t i = 0;
    while (static_cast<uint64_t>(writer.Position()) < bytes) {
        if (writer.Position() > 0)
            positions.push_back(writer.Position());
        if (!writer.AddFrame(frames[i++ % frames.size()])) {
            std::fclose(f);
            return w;
        }
    }
    w.ok = writer.Finish();
    w.frames = writer.FrameCount();
    for (int b = 1; b <= broken && w.ok && positions.size() > 2; ++b) {
        // chunk k + 1 carries the size of chunk k
        const size_t k =
            positions.size() * static_cast<size_t>(b) / static_cast<size_t>(broken + 1);
        uint8_t word[4];
        Store32LE(word, 1000);
        w.ok = std::fseek(f, static_cast<long>(positions[k] + 4), SEEK_SET) == 0 &&
               std::fwrite(word, 1, 4, f) == 4;
    }
    // A download trickles in far slower than the disk writes, so by the time
    // a clip is repaired its pages are long written back; flush them here too,
    // or the repair's writes wait for the write-back of the generator's.
    w.ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0 && w.ok;
    w.ok = std::fclose(f) == 0 && w.ok;
    return w;
}

long PeakKiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Packets(const std::string& path) {
    const std::string command = "ffprobe -v error -count_packets -select_streams v:0 "
                                "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                path + "'";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    int n = -1;
    if (std::fscanf(p, "%d", &n) != 1)
        n = -1;
    pclose(p);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    const int broken = argc > 3 ? std::atoi(argv[3]) : 0;
    ClipRepairOptions options;
    if (argc > 4)
        options.windowBytes = std::strtoull(argv[4], nullptr, 10) << 10;
    const std::string clip = dir + "/vadrel-bench-clip.avi";
    const std::string copy = dir + "/vadrel-bench-copy.avi";

    const std::vector<Bytes> frames = MakeJpegFrames(dir, 8, 640, 480);
    if (frames.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the frames\n");
        return 1;
    }
    for (int i = 1; i <= 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%04d.jpg", i);
        std::remove((dir + name).c_str());
    }

    const long baseKiB = PeakKiB();
    Written w = WriteClip(clip, frames, mib << 20, broken);
    if (!w.ok) {
        std::fprintf(stderr, "cannot write %s\n", clip.c_str());
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(clip.c_str(), "r+b");
    const int stdioResult = f ? RepairClip(f, options) : -1;
    if (f)
        std::fclose(f);
    const double stdioTime = Seconds(start);
    const long repairKiB = PeakKiB();

    WriteClip(clip, frames, mib << 20, broken);
    start = std::chrono::steady_clock::now();
    const int fd = open(clip.c_str(), O_RDWR);
    DescriptorClipFile descriptor(fd);
    const int fdResult = fd >= 0 ? RepairClip(descriptor, options) : -1;
    if (fd >= 0)
        close(fd);
    const double fdTime = Seconds(start);

    start = std::chrono::steady_clock::now();
    const std::string ffmpeg =
        "ffmpeg -nostdin -v error -y -i '" + clip + "' -c copy '" + copy + "'";
    const int ffmpegStatus = std::system(ffmpeg.c_str());
    const double ffmpegTime = Seconds(start);

    const int packets = Packets(clip);
    const int copied = Packets(copy);
    std::remove(clip.c_str());
    std::remove(copy.c_str());

    std::printf("clip: %llu MiB, %u frames of 640x480, %d broken sizes, window %zu KiB\n",
                static_cast<unsigned long long>(mib), w.frames, broken, options.windowBytes >> 10);
    std::printf("%-36s %12s\n", "metric", "figure");
    std::printf("%-36s %12.3f s (result %d)\n", "repair via std::FILE*", stdioTime, stdioResult);
    std::printf("%-36s %12.3f s (result %d)\n", "repair via pread/pwrite", fdTime, fdResult);
    std::printf("%-36s %12.3f s (status %d)\n", "ffmpeg -c copy", ffmpegTime, ffmpegStatus);
    std::printf("%-36s %12.3f (goal <= 0.05)\n", "P4 ratio, std::FILE*", stdioTime / ffmpegTime);
    std::printf("%-36s %12.3f\n", "P4 ratio, pread/pwrite", fdTime / ffmpegTime);
    std::printf("%-36s %12ld KiB\n", "peak RSS growth during repair", repairKiB - baseKiB);
    std::printf("%-36s %6d / %d (frames %u)\n", "ffprobe packets repaired / copy", packets, copied,
                w.frames);
    const bool ok = ClipRepairSucceeded(stdioResult) && ClipRepairSucceeded(fdResult) &&
                    packets == static_cast<int>(w.frames) && copied == packets;
    return ok ? 0 : 1;
}
