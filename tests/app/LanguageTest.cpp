// The interface language: the stored choice, the catalogs the build made,
// and an installed tree started from elsewhere.
#include "app/Catalogs.h"
#include "app/RunSummary.h"
#include "app/VadrelApp.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <wx/stockitem.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace vadrel {
namespace {

// The build keeps its catalogs here as de/vadrel.mo, without the LC_MESSAGES folder of an
// installed tree. The wxString conversion comes first because two plain literals cannot be joined
// with +.
const wxString kBuiltCatalogs = wxString(VADREL_BINARY_DIR) + "/bin";

TEST(Language, GermanFromTheCatalogBesideThePrograms) {
    // wxLocale puts the previous locale back when destroyed, so it has to live as long as the
    // translations are read, and each test has its own.
    wxLocale locale;
    SetUpLanguage(locale, "German", "vadrel", kBuiltCatalogs);
    EXPECT_EQ(wxGetTranslation("&File"), "&Datei");
    // A text without a translation comes back unchanged, so differing from the source is enough to
    // prove a catalog entry.
    EXPECT_NE(wxGetTranslation("Vadrel picture download and control"),
              "Vadrel picture download and control");
}

TEST(Language, TheFinalStatusOfARunInGerman) {
    wxLocale locale;
    SetUpLanguage(locale, "German", "vadrel", kBuiltCatalogs);
    // The run had 5 files, 2 done and 1 failed, and was stopped, so both sentences appear. "1
    // Datei" here and "3 Dateien" in the next check cover the catalog's singular and plural.
    EXPECT_EQ(RunSummaryText({5, 2, 1, true, 0, {}}, kRunDownload, 5),
              "Download abgebrochen: 2 von 5 Dateien. 1 Datei fehlgeschlagen.");
    EXPECT_EQ(RunSummaryText({5, 2, 3, false, 0, {}}, kRunDownload, 5),
              "3 Dateien fehlgeschlagen.");
    // The last argument is the number of selected files: the run covered 1 of the 3, so it may not
    // claim that all were processed. FromUTF8 is needed because a plain char string would be read
    // in the current locale's encoding.
    EXPECT_EQ(RunSummaryText({1, 1, 0, false, 0, {}}, kRunDownload, 3),
              wxString::FromUTF8("1 von 3 ausgew\u00e4hlten Dateien verarbeitet."));
    EXPECT_EQ(RunSummaryText({4, 1, 0, true, 0, {}}, kRunDelete, 4),
              wxString::FromUTF8("L\u00f6schen abgebrochen: 1 von 4 Dateien."));
    EXPECT_EQ(RunSummaryText({4, 4, 0, false, 0, {}}, kRunDownload, 4),
              "Alle Dateien verarbeitet.");
}

TEST(Language, TheToolkitsOwnTextsFollowWhereItsCatalogIsInstalled) {
    wxLocale locale;
    SetUpLanguage(locale, "German", "vadrel", kBuiltCatalogs);
    // wxSTOCK_NOFLAGS leaves out the mnemonic, so the label compares without an ampersand.
    EXPECT_EQ(wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS), "Abbrechen");
    EXPECT_EQ(wxGetStockLabel(wxID_OK, wxSTOCK_NOFLAGS), "OK");
    EXPECT_EQ(wxGetTranslation("Cancel"), "Abbrechen");
}

// The source texts stay as they are (catalogs and stored files refer to
// them); the English catalog spells them right, and the German one is not
// affected by it.
TEST(Language, EnglishReadsTheTextsSpelledRight) {
    // Each first text must match the source letter for letter, misspelling included, because it is
    // the key of the lookup.
    const std::vector<std::pair<const char*, const char*>> corrected = {
        {"Build in memory", "Built-in memory"},
        {"Conrast:", "Contrast:"},
        {"Show 'Birghtness' component", "Show 'Brightness' component"},
        {"Choose file to save setings.", "Choose file to save settings."},
        {"Config files (*.cfg)|*.cfg|Binary files (*.bin)|*.bin|All filess|*.*",
         "Config files (*.cfg)|*.cfg|Binary files (*.bin)|*.bin|All files|*.*"},
        {"MMC init faild", "MMC init failed"},
        {"&File", "&File"}, // a text spelled right stays itself
    };
    {
        wxLocale locale; // the system's English locale comes with scripts/setup.sh
        SetUpLanguage(locale, "English", "vadrel", kBuiltCatalogs);
        for (const auto& [source, shown] : corrected)
            EXPECT_EQ(wxGetTranslation(source), shown) << source;
    }
    // The English locale has ended with its block, so its corrected texts cannot answer the German
    // lookups.
    wxLocale german;
    SetUpLanguage(german, "German", "vadrel", kBuiltCatalogs);
    EXPECT_EQ(wxGetTranslation("Conrast:"), "Kontrast:");
    // Asking the vadrel catalog by name gives the same text, so the translation comes from there
    // and not from another loaded catalog.
    EXPECT_EQ(wxGetTranslation("MMC init faild"), wxGetTranslation("MMC init faild", "vadrel"));
    EXPECT_NE(wxGetTranslation("MMC init faild"), "MMC init failed");
}

TEST(Language, EnglishIsOfferedToOverrideTheSystemLanguage) {
    const wxArrayString languages = AvailableLanguages("vadrel", kBuiltCatalogs);
    EXPECT_NE(languages.Index("English"), wxNOT_FOUND);
}

TEST(Language, AChoiceWithoutCatalogOrUnknownStaysEnglishAndSilent) {
    // Two ways to fail: wxWidgets knows Swahili but there is no catalog for it, and Klingonese is
    // no language it knows.
    for (const char* choice : {"Swahili", "Klingonese"}) {
        // Declared before the locale and so destroyed after it, which keeps the log muted for the
        // locale's whole life.
        wxLogNull quiet;
        wxLocale locale;
        SetUpLanguage(locale, choice, "vadrel", kBuiltCatalogs);
        // The locale must be left uninitialised and not half set up, so that lookups fall back to
        // the source texts.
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
    // Made first because the path of the messages folder leads through bin.
    ASSERT_TRUE(wxFileName::Mkdir(bin, 0700, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxFileName::Mkdir(messages, 0700, wxPATH_MKDIR_FULL));
    // Copies from the build's flat layout into the installed one, so both layouts are covered by
    // the tests here.
    ASSERT_TRUE(wxCopyFile(kBuiltCatalogs + "/de/vadrel.mo", messages + "/vadrel.mo"));
    const wxString cwd = wxGetCwd();
    // From the root folder a catalog path taken relative to the working directory would miss the
    // tree; only one built from bin finds it.
    wxSetWorkingDirectory("/");
    EXPECT_TRUE(CatalogExists("de", "vadrel", bin));
    EXPECT_NE(AvailableLanguages("vadrel", bin).Index("German"), wxNOT_FOUND);
    {
        // In its own block so that the locale is gone before the tree with its catalog is deleted.
        wxLocale locale;
        SetUpLanguage(locale, "German", "vadrel", bin);
        EXPECT_EQ(wxGetTranslation("&Help"), "&Hilfe");
    }
    // The working directory is shared by the whole process, so it is put back for the tests that
    // follow.
    wxSetWorkingDirectory(cwd);
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}
#endif

} // namespace
} // namespace vadrel
