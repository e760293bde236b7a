// The repair table as the engine loads it: from the packed pairs when the file has them,
// from the rows otherwise, with the same answers either way.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/repair_table.hpp"
#include "sqlite_fixture.hpp"

namespace tarnovel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class RepairTableTest : public ::testing::Test {
protected:
    // A table of rows only, in the given order, with the packed pairs when `packed` is set.
    std::filesystem::path write(const Pairs& rows, const std::optional<std::string>& packed = std::nullopt) {
        const auto path = dir / ("r" + std::to_string(++files) + ".sqlite");
        fixture::writeRepairs(path, rows);
        if (packed) {
            std::string quoted;
            for (char c : *packed) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            fixture::execute(path, "CREATE TABLE repairs_packed(pairs BLOB NOT NULL);"
                                   "INSERT INTO repairs_packed VALUES (CAST('" + quoted + "' AS BLOB));");
        }
        return path;
    }

    fixture::TempDir dir;
    int files = 0;
};

TEST_F(RepairTableTest, PackedPairsAndRowsGiveTheSameAnswers) {
    const Pairs pairs{{"dete", "dijete"}, {"mleko", "mlijeko"}, {"uvek", "uvijek"}};
    const std::string packed = "dete\tdijete\nmleko\tmlijeko\nuvek\tuvijek\n";
    // The rows disagree, so the answers show which form was read.
    const auto fromPacked = RepairTable::load(write({{"dete", "rows"}}, packed));
    const auto fromRows = RepairTable::load(write(pairs));
    ASSERT_TRUE(fromPacked && fromRows);
    for (const RepairTable* table : {&*fromPacked, &*fromRows}) {
        EXPECT_EQ(table->size(), 3u);
        for (const auto& [key, target] : pairs) EXPECT_EQ(table->find(key), target) << key;
        for (const char* absent : {"", "d", "det", "detee", "mlek", "zzz", "a"}) EXPECT_EQ(table->find(absent), std::nullopt);
    }
}

TEST_F(RepairTableTest, RowsInAnyOrderLaterRowWinsNullsSkipped) {
    const auto path = write({{"uvek", "uvijek"}, {"dete", "dijete"}, {"uvek", "uvijek2"}, {"belo", "bijelo"}});
    fixture::execute(path, "INSERT INTO repairs VALUES (NULL, 'x'); INSERT INTO repairs VALUES ('reka', NULL);");
    const auto table = RepairTable::load(path);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 3u);
    EXPECT_EQ(table->find("uvek"), "uvijek2");
    EXPECT_EQ(table->find("belo"), "bijelo");
    EXPECT_EQ(table->find("reka"), std::nullopt);
}

TEST_F(RepairTableTest, MalformedPackedPairsFallBackToTheRows) {
    for (const std::string packed : {"mleko\tmlijeko\ndete\tdijete\n",  // out of order
                                     "mleko\tmlijeko\nmleko\tmleko\n",   // a key twice
                                     "mleko mlijeko\n",                   // no tab
                                     "mleko\tmlijeko"}) {                  // no line end
        const auto table = RepairTable::load(write({{"mleko", "rows"}}, packed));
        ASSERT_TRUE(table) << packed;
        EXPECT_EQ(table->find("mleko"), "rows") << packed;
        EXPECT_EQ(table->size(), 1u) << packed;
    }
}

TEST_F(RepairTableTest, TargetsComeBackComposed) {
    const auto table = RepairTable::load(write({{"cas", "c\xCC\x8C" "as"}}));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->find("cas"), "čas");
}

TEST_F(RepairTableTest, UnreadableFilesGiveNoTable) {
    EXPECT_FALSE(RepairTable::load(dir / "missing.sqlite"));
    fixture::execute(dir / "other.sqlite", "CREATE TABLE other(x);");
    EXPECT_FALSE(RepairTable::load(dir / "other.sqlite"));
    std::ofstream(dir / "text.sqlite") << "not a database at all, only some text long enough to be read\n";
    EXPECT_FALSE(RepairTable::load(dir / "text.sqlite"));
}

}  // namespace
}  // namespace tarnovel
