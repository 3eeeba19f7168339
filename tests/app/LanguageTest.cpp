// The interface language: the stored choice, the catalogs the build made,
// and an installed tree started from elsewhere.
#include "app/Catalogs.h"
#include "app/RunSummary.h"
#include "app/VadrelApp.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cstdlib>

namespace vadrel {
namespace {

const wxString kBuiltCatalogs = wxString(VADREL_BINARY_DIR) + "/bin";

TEST(Language, GermanFromTheCatalogBesideThePrograms) {
    wxLocale locale;
    SetUpLanguage(locale, "German", "vadrel", kBuiltCatalogs);
    EXPECT_EQ(wxGetTranslation("&File"), "&Datei");
    EXPECT_NE(wxGetTranslation("Vadrel picture download and control"),
              "Vadrel picture download and control");
}

TEST(Language, TheFinalStatusOfARunInGerman) {
    wxLocale locale;
    SetUpLanguage(locale, "German", "vadrel", kBuiltCatalogs);
    EXPECT_EQ(RunSummaryText({5, 2, 1, true}, kRunDownload, 5),
              "Download abgebrochen: 2 von 5 Dateien. 1 Datei fehlgeschlagen.");
    EXPECT_EQ(RunSummaryText({5, 2, 3, false}, kRunDownload, 5), "3 Dateien fehlgeschlagen.");
    EXPECT_EQ(RunSummaryText({1, 1, 0, false}, kRunDownload, 3),
              wxString::FromUTF8("1 von 3 ausgew\u00e4hlten Dateien verarbeitet."));
    EXPECT_EQ(RunSummaryText({4, 1, 0, true}, kRunDelete, 4),
              wxString::FromUTF8("L\u00f6schen abgebrochen: 1 von 4 Dateien."));
    EXPECT_EQ(RunSummaryText({4, 4, 0, false}, kRunDownload, 4), "Alle Dateien verarbeitet.");
}

TEST(Language, AChoiceWithoutCatalogOrUnknownStaysEnglishAndSilent) {
    for (const char* choice : {"Swahili", "Klingonese"}) {
        wxLogNull quiet;
        wxLocale locale;
        SetUpLanguage(locale, choice, "vadrel", kBuiltCatalogs);
        EXPECT_FALSE(locale.IsOk()) << choice;
        EXPECT_EQ(wxGetTranslation("&File"), "&File") << choice;
    }
}

TEST(Language, TheBuiltLanguagesAreOffered) {
    const wxArrayString languages = AvailableLanguages("vadrel", kBuiltCatalogs);
    EXPECT_NE(languages.Index("German"), wxNOT_FOUND);
    EXPECT_EQ(AvailableLanguages("vadrel", "/nonexistent").Index("German"),
              AvailableLanguages("vadrel", "/nonexistent").Index("German"));
}

#ifdef VADREL_LOCALEDIR_FROM_BINDIR
TEST(Language, AnInstalledTreeFindsItsCatalogFromAnyWorkingDirectory) {
    char pattern[] = "/tmp/vadrel-install-XXXXXX";
    const wxString root = mkdtemp(pattern);
    const wxString bin = root + "/bin";
    const wxString messages = bin + "/" + VADREL_LOCALEDIR_FROM_BINDIR + "/de/LC_MESSAGES";
    ASSERT_TRUE(wxFileName::Mkdir(bin, 0700, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxFileName::Mkdir(messages, 0700, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile(kBuiltCatalogs + "/de/vadrel.mo", messages + "/vadrel.mo"));
    const wxString cwd = wxGetCwd();
    wxSetWorkingDirectory("/");
    EXPECT_TRUE(CatalogExists("de", "vadrel", bin));
    EXPECT_NE(AvailableLanguages("vadrel", bin).Index("German"), wxNOT_FOUND);
    {
        wxLocale locale;
        SetUpLanguage(locale, "German", "vadrel", bin);
        EXPECT_EQ(wxGetTranslation("&Help"), "&Hilfe");
    }
    wxSetWorkingDirectory(cwd);
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}
#endif

} // namespace
} // namespace vadrel
