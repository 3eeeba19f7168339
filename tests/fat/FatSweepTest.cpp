// Write-failure sweep: every operation that writes to a card is run once to
// count its block writes, then again with the k-th write failing (and every
// write after it, as when the card is pulled) for every k. After each run the
// image must hold a consistent volume: fsck.fat may find lost clusters and a
// wrong free count and nothing else, every other file reads byte-identical
// through mtype, and the volume still mounts and lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "common/ByteOrder.h"
#include "fat/FatTestSupport.h"
#include "support/FsckRule.h"

namespace vadrel {
namespace {

using test::Mounted;
using test::Pattern;
using test::Quote;
using test::Shell;
using test::TempDir;
using test::UnacceptableFsckLines;

struct SweepSpec {
    const char* name;
    int fatBits;
    int sectorsPerCluster;
    uint64_t bytes;
    const char* mkfsOptions;
};

struct CardFile {
    std::string path; // '/' separated
    std::vector<uint8_t> data;
};

class WriteSweep : public ::testing::TestWithParam<SweepSpec> {
protected:
    void SetUp() override {
        const SweepSpec& spec = GetParam();
        image = dir.File("card.img");
        clusterBytes = 512u * static_cast<uint32_t>(spec.sectorsPerCluster);
        Shell("truncate -s " + std::to_string(spec.bytes) + " " + Quote(image));
        int status = -1;
        const std::string out = Shell(
            "mkfs.fat " + std::string(spec.mkfsOptions) + " -F " + std::to_string(spec.fatBits) +
                " -s " + std::to_string(spec.sectorsPerCluster) + " -n SWEEP " + Quote(image),
            &status);
        ASSERT_EQ(status, 0) << out;
        // Holes in the free space make the files written later fragmented;
        // one long-named file is fragmented already.
        ASSERT_TRUE(Mmd("Sub Folder"));
        Put({"README", Pattern(100, 1)});
        Put({"A picture with a long name.jpeg", Pattern(3 * clusterBytes, 2)});
        Put({"gap one.bin", Pattern(2 * clusterBytes, 3)});
        Put({"PIC00002.JPG", Pattern(clusterBytes + 1, 4)});
        Put({"gap two.bin", Pattern(clusterBytes, 5)});
        Put({"Sub Folder/inner file with a long name.txt", Pattern(1500, 6)});
        Put({"gap three.bin", Pattern(2 * clusterBytes, 7)});
        Put({"CLIP0001.AVI", Pattern(4 * clusterBytes - 3, 8)});
        Remove("gap one.bin");
        Remove("gap two.bin");
        Put({"fragmented file with a long name.bin", Pattern(4 * clusterBytes + 17, 9)});
        Remove("gap three.bin");
        std::string fsck;
        ASSERT_EQ(Fsck(&fsck), 0) << fsck;
        base = test::ReadFile(image);
        work = base;
    }

    bool Mmd(const std::string& path) {
        int status = -1;
        Shell("mmd -i " + Quote(image) + " " + Quote("::/" + path), &status);
        return status == 0;
    }
    void Put(const CardFile& f) {
        const std::string local = dir.File("local.bin");
        test::WriteFile(local, f.data);
        int status = -1;
        const std::string out = Shell(
            "mcopy -i " + Quote(image) + " " + Quote(local) + " " + Quote("::/" + f.path), &status);
        ASSERT_EQ(status, 0) << out;
        files.push_back(f);
    }
    void Remove(const std::string& path) {
        Shell("mdel -i " + Quote(image) + " " + Quote("::/" + path));
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const CardFile& f) { return f.path == path; }),
                    files.end());
    }
    int Fsck(std::string* out, const std::string& path = "") {
        int status = -1;
        *out = Shell("fsck.fat -n " + Quote(path.empty() ? image : path), &status);
        return status;
    }

    // The image file follows `work`: writes the sectors the last run wrote
    // and puts back the ones the run before it wrote. A card image is tens
    // of megabytes, so nothing here copies a whole one.
    void SyncFile() {
        const int fd = open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const std::vector<uint32_t>* sectors : {&onDiskTouched, &touched}) {
            for (uint32_t at : *sectors)
                ASSERT_EQ(pwrite(fd, work.data() + at, 512, static_cast<off_t>(at)), 512);
        }
        close(fd);
        onDiskTouched = touched;
    }

    // Writes `bytes` at `at` in the image file (not in `work`).
    void Overwrite(uint64_t at, const uint8_t* bytes, size_t size) {
        const int fd = open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes, size, static_cast<off_t>(at)), static_cast<ssize_t>(size));
        close(fd);
    }

    // Lends `work` to a card for one scope and takes it back, whatever the
    // scope's assertions do; the card's writes land in `touched`.
    class Lent {
    public:
        Lent(WriteSweep* sweep, test::ImageCard* card) : sweep_(sweep), card_(card) {
            card_->image.swap(sweep_->work);
            card_->written = &sweep_->touched;
        }
        ~Lent() {
            card_->image.swap(sweep_->work);
            card_->written = nullptr;
        }
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;

    private:
        WriteSweep* sweep_;
        test::ImageCard* card_;
    };

    // The checks on the image the last run left (`work`); `targets` are the
    // files the operation worked on (their content is not compared).
    void Judge(const std::vector<std::string>& targets, const std::string& what) {
        SyncFile();
        std::string fsck;
        Fsck(&fsck);
        EXPECT_EQ(UnacceptableFsckLines(fsck, true), "") << what << "\n" << fsck;
        // The second FAT copy alone must pass as well.
        const uint32_t reserved = Load16LE(&work[14]);
        const uint32_t fatSize =
            Load16LE(&work[22]) != 0 ? Load16LE(&work[22]) : Load32LE(&work[36]);
        const uint8_t* first = work.data() + size_t{reserved} * 512;
        const uint8_t* second = first + size_t{fatSize} * 512;
        if (!std::equal(first, second, second)) {
            Overwrite(uint64_t{reserved} * 512, second, size_t{fatSize} * 512);
            Fsck(&fsck);
            EXPECT_EQ(UnacceptableFsckLines(fsck, false), "") << what << " (second FAT)\n" << fsck;
            Overwrite(uint64_t{reserved} * 512, first, size_t{fatSize} * 512);
        }

        // Every other file, byte for byte, through mtype; then the volume
        // lists with mtools.
        std::string commands = "true";
        std::string expected;
        for (const CardFile& f : files) {
            if (std::find(targets.begin(), targets.end(), f.path) != targets.end())
                continue;
            commands += " && mtype -i " + Quote(image) + " " + Quote("::/" + f.path);
            expected.append(f.data.begin(), f.data.end());
        }
        int status = -1;
        const std::string typed = Shell("sh -c " + Quote(commands), &status);
        EXPECT_EQ(status, 0) << what;
        EXPECT_TRUE(typed == expected) << what << ": other files changed";
        Shell("mdir -/ -a -i " + Quote(image) + " ::/", &status);
        EXPECT_EQ(status, 0) << what;
        // It mounts and lists with us.
        Mounted again;
        Lent lent(this, &again.card);
        ASSERT_LE(again.Mount(), kFatHadIoErrors) << what;
        FatFile root;
        FatFile entry;
        FatOpenRoot(&again.volume, &root);
        int listed = FatDirFirst(&again.volume, &root, &entry);
        while (listed == kFatOk)
            listed = FatDirNext(&again.volume, &root, &entry);
        EXPECT_EQ(listed, kFatEnd) << what;
    }

    // Runs `operation` (true when it reported success) on a fresh mount of
    // the base image with writes failing from `failFrom` on (-1: none); the
    // result is left in `work`.
    void Run(const std::function<bool(FatVolume*)>& operation, int64_t failFrom, bool* success,
             uint32_t* writes) {
        for (uint32_t at : touched)
            std::copy_n(base.data() + at, 512, work.data() + at);
        touched.clear();
        Mounted m;
        Lent lent(this, &m.card);
        EXPECT_EQ(m.Mount(), kFatOk);
        m.card.failWritesAfter = failFrom;
        FatClockSetDate(14 + 12 * 256 + 2026 * 65536);
        FatClockSetTime(5 + 4 * 256 + 3 * 65536);
        *success = operation(&m.volume);
        *writes = m.card.writes;
    }

    void Sweep(const std::string& what, const std::vector<std::string>& targets,
               const std::function<bool(FatVolume*)>& operation) {
        bool success = false;
        uint32_t writes = 0;
        Run(operation, -1, &success, &writes);
        ASSERT_TRUE(success) << what;
        ASSERT_GT(writes, 2u) << what;
        SyncFile();
        std::string fsck;
        EXPECT_EQ(Fsck(&fsck), 0) << what << "\n" << fsck;
        EXPECT_TRUE(std::equal(base.begin(), base.begin() + 512, work.begin()))
            << what << ": boot sector changed";
        for (uint32_t k = 0; k < writes; ++k) {
            uint32_t made = 0;
            Run(operation, k, &success, &made);
            EXPECT_FALSE(success) << what << ": write " << k + 1 << " of " << writes
                                  << " failed, reported as done";
            Judge(targets, what + ", write " + std::to_string(k + 1) + " of " +
                               std::to_string(writes) + " failing");
            // A change cut off after it reached the card leaves the volume
            // marked for repair: a volume that says it is clean is whole.
            if ((work[GetParam().fatBits == 32 ? 65 : 37] & 1) == 0) {
                EXPECT_EQ(Fsck(&fsck), 0) << what << ": write " << k + 1 << " of " << writes
                                          << " failing left a card that needs repair unmarked\n"
                                          << fsck;
            }
            if (HasFailure())
                return;
        }
    }

    TempDir dir;
    std::string image;
    uint32_t clusterBytes = 0;
    std::vector<CardFile> files;
    std::vector<uint8_t> base;           // the image every run starts from
    std::vector<uint8_t> work;           // base with the last run's writes
    std::vector<uint32_t> touched;       // sectors the last run wrote (byte offsets)
    std::vector<uint32_t> onDiskTouched; // sectors where the image file differs from base
};

bool WriteFile(FatVolume* v, const char* path, const char* mode, const std::vector<uint8_t>& data) {
    FatFile f;
    if (FatOpen(v, path, mode, &f) == nullptr)
        return false;
    // Two writes: a partial sector first, then the rest.
    const uint32_t first = std::min<uint32_t>(300, static_cast<uint32_t>(data.size()));
    bool ok = FatWrite(data.data(), 1, first, &f) == first;
    const uint32_t rest = static_cast<uint32_t>(data.size()) - first;
    ok = ok && FatWrite(data.data() + first, 1, rest, &f) == rest;
    const int closed = FatClose(&f);
    return ok && closed == kFatOk;
}

TEST_P(WriteSweep, Delete) {
    Sweep("delete", {"fragmented file with a long name.bin"}, [](FatVolume* v) {
        return FatDelete(v, "fragmented file with a long name.bin") == kFatOk;
    });
}

TEST_P(WriteSweep, DeleteInAFolder) {
    Sweep("delete in a folder", {"Sub Folder/inner file with a long name.txt"}, [](FatVolume* v) {
        return FatDelete(v, "\\Sub Folder\\inner file with a long name.txt") == kFatOk;
    });
}

// Several deletes in one run of changes, in the root and in a folder: the
// sectors they share are written once, and a run cut off after any write
// leaves lost clusters and the dirty mark only.
TEST_P(WriteSweep, DeleteRun) {
    const std::vector<std::string> targets = {
        "fragmented file with a long name.bin", "PIC00002.JPG",
        "Sub Folder/inner file with a long name.txt", "CLIP0001.AVI", "README"};
    Sweep("delete run", targets, [](FatVolume* v) {
        FatBeginChanges(v);
        bool ok = true;
        for (const char* path :
             {"fragmented file with a long name.bin", "PIC00002.JPG",
              "\\Sub Folder\\inner file with a long name.txt", "CLIP0001.AVI", "README"})
            ok = FatDelete(v, path) == kFatOk && ok;
        return FatEndChanges(v) == kFatOk && ok;
    });
}

TEST_P(WriteSweep, Create) {
    const std::vector<uint8_t> data = Pattern(5 * clusterBytes + 100, 20);
    Sweep("create", {"Sub Folder/a new file with a long name.dat"}, [&data](FatVolume* v) {
        return WriteFile(v, "\\Sub Folder\\a new file with a long name.dat", "w", data);
    });
}

TEST_P(WriteSweep, Replace) {
    const std::vector<uint8_t> data = Pattern(2 * clusterBytes + 5, 21);
    Sweep("replace", {"A picture with a long name.jpeg"}, [&data](FatVolume* v) {
        return WriteFile(v, "A picture with a long name.jpeg", "w", data);
    });
}

TEST_P(WriteSweep, Append) {
    const std::vector<uint8_t> data = Pattern(3 * clusterBytes + 10, 22);
    Sweep("append", {"README"},
          [&data](FatVolume* v) { return WriteFile(v, "README", "a", data); });
}

TEST_P(WriteSweep, MakeDirs) {
    Sweep("make-dirs", {}, [](FatVolume* v) {
        return FatMakeDirs(v, "\\New Folder with a long name\\inner") == kFatOk;
    });
}

INSTANTIATE_TEST_SUITE_P(Images, WriteSweep,
                         ::testing::Values(SweepSpec{"fat16", 16, 2, 8u << 20, ""},
                                           SweepSpec{"fat32", 32, 1, 66592u * 512, "-a"}),
                         [](const ::testing::TestParamInfo<SweepSpec>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace vadrel
