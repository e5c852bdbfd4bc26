/*
 * Checks the wildcard rule on its own, then the lookup against real entries in a scratch folder: a
 * file, a directory, a link to each and a dangling link. The same entries are looked up under a
 * mask without the directory bit and under one with it, which is what decides whether directories
 * and the dangling link count.
 */
#include "dos/directory_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// 1 + 2 + 4: the read-only, hidden and system bits, without the directory bit.
constexpr int kFilesOnly = 7;
// The same bits plus 16, the directory bit.
constexpr int kAnyEntry = 23;

TEST(MatchesWildcards, StarIsAnyRunAndQuestionMarkAnyOneCharacter) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"*.FDI", "GAME.FDI", true},  {"*.FDI", "GAME.fdi", false}, {"*", "", true},
      {"*", ".hidden", true},       {"DISK?.FDI", "DISK1.FDI", true}, {"DISK?.FDI", "DISK.FDI", false},
      {"*A*B", "xxAyyAB", true},    {"*A*B", "xxAyyBA", false},   {"[a].FDI", "[a].FDI", true},
      {"[a].FDI", "a.FDI", false},  {"?", "..", false},           {"??", "..", true},
      {"GAME", "GAME", true},       {"GAME", "GAMES", false},     {"**x", "x", true},
  };
  for (auto [pattern, text, matches] : cases)
    EXPECT_EQ(matchesWildcards(pattern, text), matches) << pattern << " ~ " << text;
}

class FindFirstEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "DIR.FDI");
    std::ofstream(folder / "GAME.FDI") << "x";
    fs::create_symlink(folder / "GAME.FDI", folder / "LINK.FDI");
    fs::create_symlink(folder / "DIR.FDI", folder / "DIRLINK.FDI");
    // The target is not created, so stat fails on this link while lstat succeeds; that takes
    // entryMatches to its last return.
    fs::create_symlink(folder / "MISSING", folder / "DANGLING.IMA");
  }
  std::string at(const std::string& name) const { return (folder / name).string(); }
  ScratchFolder scratch;
  // Refers into scratch, which must therefore stay declared before it.
  const fs::path& folder = scratch.path;
};

TEST_F(FindFirstEntry, InputCheckTakesFilesAndLinksToFilesOnly) {
  EXPECT_EQ(findFirstEntry(at("GAME.FDI"), kFilesOnly), at("GAME.FDI"));
  EXPECT_NE(findFirstEntry(at("LINK.FDI"), kFilesOnly), "");
  // Holds on a case-sensitive file system, since a plain name is left to stat.
  EXPECT_EQ(findFirstEntry(at("game.fdi"), kFilesOnly), "");
  EXPECT_EQ(findFirstEntry(at("DIR.FDI"), kFilesOnly), "");
  EXPECT_EQ(findFirstEntry(at("DIRLINK.FDI"), kFilesOnly), "");
  EXPECT_EQ(findFirstEntry(at("DANGLING.IMA"), kFilesOnly), "");
  EXPECT_EQ(findFirstEntry(at("NOPE/GAME.FDI"), kFilesOnly), "");
  EXPECT_EQ(findFirstEntry("", kFilesOnly), "");
}

TEST_F(FindFirstEntry, OutputCheckTakesAnyEntry) {
  for (const char* name : {"GAME.FDI", "DIR.FDI", "DIRLINK.FDI", "DANGLING.IMA"})
    EXPECT_NE(findFirstEntry(at(name), kAnyEntry), "") << name;
  EXPECT_EQ(findFirstEntry(at("GAME.IMA"), kAnyEntry), "");
}

TEST_F(FindFirstEntry, WildcardsMatchTheEntriesOfTheFolder) {
  // A pattern gives the entry name alone, where the plain names above came back with their folder.
  EXPECT_EQ(findFirstEntry(at("G*.FDI"), kFilesOnly), "GAME.FDI");
  EXPECT_EQ(findFirstEntry(at("D?R.FDI"), kFilesOnly), "");  // only a directory matches
  EXPECT_EQ(findFirstEntry(at("D?R.FDI"), kAnyEntry), "DIR.FDI");
  EXPECT_EQ(findFirstEntry(at("*.IMA"), kAnyEntry), "DANGLING.IMA");
  EXPECT_EQ(findFirstEntry(at("*.IMA"), kFilesOnly), "");
  EXPECT_EQ(findFirstEntry(at("*.TXT"), kAnyEntry), "");
  // opendir fails on the missing folder, which counts as no match.
  EXPECT_EQ(findFirstEntry(at("NOPE/*"), kAnyEntry), "");
}

}  // namespace
