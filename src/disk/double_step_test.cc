#include "disk/double_step.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A disk of `cylinders` physical cylinders, one head, whose even ones hold
// one sector each with the ID `idOf(cylinder)`; the odd ones hold nothing
// unless listed in `filledOdd`.
Disk diskOf(int cylinders, int (*idOf)(int), std::vector<int> filledOdd = {}) {
  Disk disk;
  disk.cylinders = cylinders;
  disk.heads = 1;
  for (int c = 0; c < cylinders; ++c) {
    Track track{c, 0, {}, Recording::mfm, 250};
    bool filled = c % 2 == 0 || std::find(filledOdd.begin(), filledOdd.end(), c) != filledOdd.end();
    if (filled) {
      Sector sector;
      sector.cylinder = static_cast<std::uint8_t>(idOf(c));
      sector.number = 1;
      track.sectors.push_back(sector);
    }
    disk.tracks.push_back(track);
  }
  return disk;
}

TEST(DoubleStep, ADiskReadInATrackOfTwoBecomesTheDiskItsIdsName) {
  // 84 physical cylinders, the last four empty, as an 80-track drive
  // stepped on past the disk's 40.
  Disk disk = diskOf(84, [](int c) { return c / 2; });
  for (int c = 80; c < 84; ++c) disk.tracks[static_cast<std::size_t>(c)].sectors.clear();
  disk.problems = {{{4, 0, 0, 1}, "a problem of physical cylinder 4"}, {{5, 0, {}, {}}, "one of an empty track"}};
  ASSERT_EQ(undoDoubleStep(disk), 84);
  EXPECT_EQ(disk.cylinders, 40);
  ASSERT_EQ(disk.tracks.size(), 40u);
  for (int c = 0; c < 40; ++c) {
    EXPECT_EQ(disk.tracks[static_cast<std::size_t>(c)].cylinder, c);
    ASSERT_EQ(disk.tracks[static_cast<std::size_t>(c)].sectors.size(), 1u);
    EXPECT_EQ(disk.tracks[static_cast<std::size_t>(c)].sectors[0].cylinder, c);
  }
  EXPECT_EQ(problemText(disk.problems[0]), "cylinder 2 head 0 sector 1 (1st on the track): a problem of physical cylinder 4");
  EXPECT_EQ(problemText(disk.problems[1]), "physical cylinder 5 head 0: one of an empty track");
  EXPECT_EQ(readerContractBreach(disk, 0), "");
}

TEST(DoubleStep, LeavesEveryOtherDiskAsItIs) {
  struct Case {
    const char* what;
    Disk disk;
  } cases[] = {
      {"IDs that name the physical cylinder", diskOf(80, [](int c) { return c; })},
      {"an odd cylinder with a sector", diskOf(80, [](int c) { return c / 2; }, {7})},
      {"only cylinder 0 holds sectors", diskOf(2, [](int c) { return c / 2; })},
  };
  for (Case& c : cases) {
    std::size_t tracks = c.disk.tracks.size();
    EXPECT_FALSE(undoDoubleStep(c.disk)) << c.what;
    EXPECT_EQ(c.disk.tracks.size(), tracks) << c.what;
  }
}

}  // namespace
