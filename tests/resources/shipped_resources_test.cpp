// Checks of the resources the build ships, through the engine that reads them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/app_resources.hpp"
#include "engine/context_model.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/repair_table.hpp"

namespace tarnovel {
namespace {

namespace fs = std::filesystem;

const fs::path kResources = fs::path(TARNOVEL_BINARY_DIR) / "resources";

class ShippedResourcesTest : public ::testing::Test {
protected:
    void SetUp() override { AppResources::setDirectory(kResources); }
    void TearDown() override { AppResources::clear(); }

    static std::int64_t scalar(const fs::path& db, const std::string& sql) {
        sqlite3* raw = nullptr;
        sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        std::int64_t value = -1;
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(raw);
        return value;
    }
};

TEST_F(ShippedResourcesTest, IjekavianTextIsRestored) {
    DictionaryCorrector dictionary(BCSVariant::ijekavica, kResources / "dict_ije.sqlite");
    ContextModel model(kResources / "context_model.sqlite");
    struct Case {
        const char* typed;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Zasto je zena otisla u skolu? Djuro ne zna.", "Zašto je žena otišla u školu? Đuro ne zna."},
        {"ZASTO JE ZENA OTISLA?", "ZAŠTO JE ŽENA OTIŠLA?"},
        {"Covjek je cuo da ce doci sutra.", "Čovjek je čuo da će doći sutra."},
        // Ekavian and wrong-reflex spellings take their ijekavian forms.
        {"Uvek je lepo vreme, a mleko je u frizideru.", "Uvijek je lijepo vrijeme, a mlijeko je u frižideru."},
        {"Uvjek djete pije mljeko.", "Uvijek dijete pije mlijeko."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.apply(dictionary.correct(c.typed)).corrected, c.expected) << c.typed;
    }
}

TEST_F(ShippedResourcesTest, EkavianDictionaryKeepsEkavianForms) {
    DictionaryCorrector dictionary(BCSVariant::ekavica, kResources / "dict_eka.sqlite");
    EXPECT_EQ(dictionary.correct("Uvek je lepo vreme, zasto?").corrected, "Uvek je lepo vreme, zašto?");
    EXPECT_FALSE(dictionary.isKnownForm("vrijeme"));
    // Plain spellings that the frequency lists count only because people drop diacritics
    // leave no doubt.
    EXPECT_EQ(dictionary.correct("Ce li moci? Nacin je nase, on pise.").corrected, "Će li moći? Način je naše, on piše.");
}

TEST_F(ShippedResourcesTest, SpellingsTheListsHoldWithDiacriticsLostLeaveNoDoubt) {
    struct Case {
        BCSVariant variant;
        const char* typed;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // Counted with a diacritic dropped or confused (hoceš, hočeš, sjecaš, božic).
        {BCSVariant::ekavica, "hoces li da dodjes?", "hoćeš li da dođeš?"},
        {BCSVariant::ijekavica, "sjecas li se, dodjes za bozic?", "sjećaš li se, dođeš za božić?"},
        // Rare words counted no more often than a twin typed plain (kljuc beside ključ), and
        // plain spellings that a lexicon gathered from messages lists as typed (namestanja).
        {BCSVariant::ekavica, "osecas kljuc, bez namestanja", "osećaš ključ, bez nameštanja"},
        // A name that both variants write alike, known from the other variant's texts.
        {BCSVariant::ekavica, "cilic", "čilić"},
    };
    for (const auto& c : cases) {
        DictionaryCorrector dictionary(c.variant, kResources / ("dict_" + std::string(BCSVariants::rawValue(c.variant)) + ".sqlite"));
        EXPECT_EQ(dictionary.correct(c.typed).corrected, c.expected) << c.typed;
    }
}

TEST_F(ShippedResourcesTest, IjekavianDictionaryLeavesOutEkavianForms) {
    DictionaryCorrector dictionary(BCSVariant::ijekavica, kResources / "dict_ije.sqlite");
    for (const char* word : {"vreme", "mleko", "uvek", "reka", "dete"}) EXPECT_FALSE(dictionary.isKnownForm(word)) << word;
    for (const char* word : {"vrijeme", "mlijeko", "uvijek", "rijeka", "dijete", "Zagreb"})
        EXPECT_TRUE(dictionary.isKnownForm(word)) << word;
}

TEST_F(ShippedResourcesTest, TablesAreCompleteAndIndexed) {
    const fs::path dict = kResources / "dict_ije.sqlite";
    const fs::path model = kResources / "context_model.sqlite";
    EXPECT_EQ(scalar(dict, "SELECT COUNT(*) FROM entries WHERE frequency < 1"), 0);
    EXPECT_GT(scalar(dict, "SELECT COUNT(*) FROM entries"), 500000);
    EXPECT_LE(fs::file_size(dict), 40u * 1024 * 1024);
    EXPECT_EQ(scalar(model, "SELECT COUNT(*) FROM meta WHERE stem IS NULL OR form IS NULL OR logprior IS NULL "
                            "OR log_default IS NULL OR threshold IS NULL OR enabled IS NULL"),
              0);
    EXPECT_EQ(scalar(model, "SELECT COUNT(*) FROM weights WHERE logp IS NULL OR feature IS NULL"), 0);
    // Every stem chooses between at least two forms.
    EXPECT_EQ(scalar(model, "SELECT COUNT(*) FROM (SELECT stem FROM meta GROUP BY stem HAVING COUNT(*) < 2)"), 0);
    // The lookups of the engine run on an index, not a scan (the view `entries` reads the
    // table `forms`).
    EXPECT_EQ(scalar(dict, "SELECT COUNT(*) FROM pragma_index_list('forms')"), 1);
    EXPECT_EQ(scalar(model, "SELECT COUNT(*) FROM pragma_index_list('weights')"), 1);
    EXPECT_EQ(scalar(kResources / "jeije_repairs.sqlite", "SELECT COUNT(*) FROM pragma_index_list('repairs')"), 1);
}

TEST_F(ShippedResourcesTest, ResourcesStayWithinTheirSizeOnDisk) {
    std::uintmax_t together = 0;
    for (const char* name : {"dict_ije.sqlite", "dict_eka.sqlite", "jeije_repairs.sqlite", "context_model.sqlite"})
        together += fs::file_size(kResources / name);
    EXPECT_LE(together, 100u * 1000 * 1000);
    // The repair table is read whole on the first unknown word of a correction, from its
    // packed pairs: they must be there and hold every row.
    EXPECT_EQ(scalar(kResources / "jeije_repairs.sqlite", "SELECT COUNT(*) FROM repairs"),
              static_cast<std::int64_t>(RepairTable::load(kResources / "jeije_repairs.sqlite")->size()));
    EXPECT_EQ(scalar(kResources / "jeije_repairs.sqlite", "SELECT COUNT(*) FROM repairs_packed"), 1);
}

TEST_F(ShippedResourcesTest, NoRepairKeyIsAKnownWord) {
    // A repair is only consulted for unknown words; one whose key the dictionary knows would
    // be dead weight, and one whose target it does not know would produce an unknown word.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2((kResources / "jeije_repairs.sqlite").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT key, target FROM repairs ORDER BY key LIMIT 2000", -1, &statement, nullptr),
              SQLITE_OK);
    DictionaryCorrector dictionary(BCSVariant::ijekavica, kResources / "dict_ije.sqlite");
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const std::string key = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const std::string target = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        EXPECT_FALSE(dictionary.isKnownForm(key)) << key;
        EXPECT_TRUE(dictionary.isKnownForm(target)) << key << " -> " << target;
        ++rows;
    }
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    EXPECT_EQ(rows, 2000);
}

}  // namespace
}  // namespace tarnovel
