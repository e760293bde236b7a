/*
 * Checks how AppResources maps a name and extension to an existing regular file, either inside the
 * folder given to setDirectory or wherever setFile points for that one resource. Missing files,
 * directories and names that climb out of the folder give nothing. The settings outlive a test, so
 * clear() runs first and last.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/app_resources.hpp"
#include "sqlite_fixture.hpp"

namespace tarnovel {
namespace {

TEST(AppResources, FindsExistingFilesInTheFolderOrWhereASingleResourcePoints) {
    AppResources::clear();
    fixture::TempDir folder;
    fixture::TempDir elsewhere;
    std::ofstream(folder / "dict_ije.sqlite") << "x";
    std::ofstream(elsewhere / "mine.sqlite") << "x";
    std::filesystem::create_directory(folder / "dict_eka.sqlite");

    EXPECT_EQ(AppResources::path("dict_ije", "sqlite"), std::nullopt);  // no folder yet
    AppResources::setDirectory(folder.path());
    EXPECT_EQ(AppResources::path("dict_ije", "sqlite"), folder / "dict_ije.sqlite");
    EXPECT_EQ(AppResources::path("context_model", "sqlite"), std::nullopt);  // absent
    EXPECT_EQ(AppResources::path("dict_eka", "sqlite"), std::nullopt);       // a folder is no file
    // A name reaching into the parent folder is refused.
    EXPECT_EQ(AppResources::path("../dict_ije", "sqlite"), std::nullopt);
    EXPECT_EQ(AppResources::path("..", ""), std::nullopt);

    AppResources::setFile("jeije_repairs", "sqlite", elsewhere / "mine.sqlite");
    EXPECT_EQ(AppResources::path("jeije_repairs", "sqlite"), elsewhere / "mine.sqlite");
    // An override wins over the folder: pointed at a missing file, it hides the folder's existing
    // dict_ije.sqlite.
    AppResources::setFile("dict_ije", "sqlite", elsewhere / "gone.sqlite");
    EXPECT_EQ(AppResources::path("dict_ije", "sqlite"), std::nullopt);  // pointed at nothing

    AppResources::clear();
    EXPECT_EQ(AppResources::path("jeije_repairs", "sqlite"), std::nullopt);
}

}  // namespace
}  // namespace tarnovel
