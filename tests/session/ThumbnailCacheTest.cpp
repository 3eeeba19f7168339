/*
 * Checks that thumbnail bytes come back from disk only for the exact key they were stored under,
 * also through a new cache object over the same folder. Each test works in a temporary directory
 * of its own, where the cache folder lies two levels down and does not exist yet, so the first
 * Store has to make it. The damage test goes behind the cache's back: it finds the files by
 * walking the folder, swaps or cuts them, and expects Find to refuse them. The last test touches
 * no thumbnails and only looks at the default path while an environment variable is changed.
 */
#include "session/ThumbnailCache.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vadrel {
namespace {

class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/vadrel-thumbs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        folder = base + "/cache/thumbnails";
    }
    void TearDown() override {
        if (std::system(("rm -rf '" + base + "'").c_str()) != 0) {
        }
    }
    // The one file the cache holds.
    std::string OnlyFile() const {
        wxArrayString files;
        // Walks subfolders too and yields full paths, so the tests need not know how the cache
        // names or arranges its files.
        wxDir::GetAllFiles(folder, &files);
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : files[0].ToStdString();
    }
    std::string base;
    std::string folder;
    const ThumbnailKey key{"VR0001", "DCIM/100VADRL/PICT0001.JPG", 693000, 1166000000};
    const std::vector<uint8_t> jpeg{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
};

TEST_F(Cache, AStoredThumbnailIsFoundAgainByANewCacheOfTheFolder) {
    ASSERT_TRUE(ThumbnailCache(folder).Store(key, jpeg.data(), jpeg.size()));
    std::vector<uint8_t> found;
    ASSERT_TRUE(ThumbnailCache(folder).Find(key, found)); // as after a reconnect
    EXPECT_EQ(found, jpeg);

    // Shorter than the first thumbnail, 5 bytes against 7, so a tail left over from the old one
    // would show.
    const std::vector<uint8_t> newer{0xFF, 0xD8, 9, 0xFF, 0xD9};
    ASSERT_TRUE(ThumbnailCache(folder).Store(key, newer.data(), newer.size()));
    ASSERT_TRUE(ThumbnailCache(folder).Find(key, found));
    EXPECT_EQ(found, newer) << "a stored thumbnail is replaced";
}

TEST_F(Cache, AnyOtherKeyFindsNothing) {
    ThumbnailCache cache(folder);
    ASSERT_TRUE(cache.Store(key, jpeg.data(), jpeg.size()));
    // Each copy differs from the stored key in a single field; a Find that ignored that field
    // would wrongly succeed.
    std::vector<ThumbnailKey> others(4, key);
    others[0].serial = "VR0002";
    others[1].path = "DCIM/100VADRL/PICT0002.JPG";
    others[2].size += 1;
    others[3].recorded += 2;
    for (const ThumbnailKey& other : others) {
        std::vector<uint8_t> found;
        EXPECT_FALSE(cache.Find(other, found)) << other.serial << " " << other.path;
    }
}

// What lies in the file is checked: a file another key wrote under the same
// name, or one cut short, gives nothing.
TEST_F(Cache, AFileThatDoesNotHoldItsKeyWholeGivesNothing) {
    ThumbnailCache cache(folder);
    ThumbnailKey other = key;
    other.path = "ANOTHER.JPG";
    // Stored first and alone, so OnlyFile can tell its name; the key's file is then the one of the
    // two that is not it.
    ASSERT_TRUE(cache.Store(other, jpeg.data(), jpeg.size()));
    const std::string otherFile = OnlyFile();
    ASSERT_TRUE(cache.Store(key, jpeg.data(), jpeg.size()));
    wxArrayString files;
    wxDir::GetAllFiles(folder, &files);
    ASSERT_EQ(files.size(), 2u);
    const std::string keyFile =
        files[0] == otherFile ? files[1].ToStdString() : files[0].ToStdString();
    // The other key's record under this key's name: as a hash collision.
    ASSERT_TRUE(wxCopyFile(otherFile, keyFile, true));
    std::vector<uint8_t> found;
    EXPECT_FALSE(cache.Find(key, found));

    ASSERT_TRUE(cache.Store(key, jpeg.data(), jpeg.size()));
    // Each cut must stay shorter than the stored file: substr would otherwise return it whole and
    // Find would succeed. The Store at the end of the loop makes the file whole again for the next
    // cut.
    for (const size_t cut : {0, 3, 8, 20}) {
        std::string whole;
        {
            std::ifstream in(keyFile, std::ios::binary);
            whole.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        EXPECT_FALSE(cache.Find(key, found)) << "cut at " << cut;
        ASSERT_TRUE(cache.Store(key, jpeg.data(), jpeg.size()));
    }
}

TEST_F(Cache, AFolderThatCannotBeMadeStoresNothingAndSaysSo) {
    // No directory can be made beneath a regular file, whatever rights the user running the test
    // has.
    std::ofstream(base + "/cache") << "a file in the folder's way";
    ThumbnailCache cache(folder);
    EXPECT_FALSE(cache.Store(key, jpeg.data(), jpeg.size()));
    std::vector<uint8_t> found;
    EXPECT_FALSE(cache.Find(key, found));
}

TEST_F(Cache, TheDefaultFolderIsInTheUsersCacheDirectory) {
    const char* before = std::getenv("XDG_CACHE_HOME");
    // Copied because the setenv below may invalidate the pointer getenv returned. The variable is
    // put back, or unset if it was not there, before the check, so later tests see the environment
    // unchanged.
    const std::string saved = before != nullptr ? before : "";
    setenv("XDG_CACHE_HOME", base.c_str(), 1);
    const wxString defaultFolder = ThumbnailCache::DefaultFolder();
    if (before != nullptr)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(defaultFolder, wxString(base + "/vadrel/thumbnails"));
}

} // namespace
} // namespace vadrel
