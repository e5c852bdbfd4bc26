#include "floppyconv/batch.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The file system here: the folder ".", "out" (also reached as "link"),
// and the files below; "twin.fdi" is a second name of "a.fdi".
std::optional<FileIdentity> identityHere(const std::string& name) {
  static const std::map<std::string, FileIdentity> files = {
      {".", {1, 1}},          {"out", {1, 2}},       {"link", {1, 2}},      {"out/", {1, 2}},
      {"a.fdi", {1, 10}},     {"twin.fdi", {1, 10}}, {"A.TD0", {1, 11}},    {"a.ima", {1, 12}},
      {"b.fdi", {1, 13}},     {"sub/b.fdi", {1, 14}}, {"sub", {1, 3}},      {"out/a.IMA", {1, 15}},
      {"c", {1, 16}},         {"c.fdi", {1, 17}},
  };
  auto found = files.find(name);
  return found == files.end() ? std::nullopt : std::optional<FileIdentity>(found->second);
}

std::vector<std::string> skipped(std::vector<std::string> inputs, std::optional<std::string> folder = {},
                                 std::optional<OutputFormat> format = {}) {
  Options options;
  options.inputs = std::move(inputs);
  options.targetFolder = std::move(folder);
  options.format = format;
  return skippedInputs(options, identityHere);
}

TEST(SkippedInputs, EachClashIsOneLineNamingTheInputThatGoesOn) {
  using Lines = std::vector<std::string>;
  // Nothing shared: images in different folders, or of different stems.
  EXPECT_EQ(skipped({"a.fdi", "b.fdi", "sub/b.fdi", "c.fdi"}), Lines(4));
  EXPECT_EQ(skipped({"b.fdi", "sub/b.fdi"}, "out"),
            (Lines{"", "sub/b.fdi: would write the same image as b.fdi; skipped"}));
  // The stem decides, in any case: the extension follows the disk.
  EXPECT_EQ(skipped({"a.fdi", "A.TD0"}), (Lines{"", "A.TD0: would write the same image as a.fdi; skipped"}));
  EXPECT_EQ(skipped({"a.fdi", "a.fdi", "twin.fdi"}),
            (Lines{"", "a.fdi: given twice; skipped", "twin.fdi: the same file as a.fdi; skipped"}));
  // An input that is another's image, before or after it; one that does
  // not exist yet too, since the run would write it.
  EXPECT_EQ(skipped({"a.ima", "a.fdi"}), (Lines{"a.ima: an image this run writes, of a.fdi; skipped", ""}));
  EXPECT_EQ(skipped({"a.fdi", "out/a.IMA", "out/A.TRD"}, "link"),
            (Lines{"", "out/a.IMA: an image this run writes, of a.fdi; skipped",
                   "out/A.TRD: an image this run writes, of a.fdi; skipped"}));
  // --to names the one extension; the stem still clashes.
  EXPECT_EQ(skipped({"a.fdi", "a.ima"}, {}, OutputFormat::edsk),
            (Lines{"", "a.ima: would write the same image as a.fdi; skipped"}));
  // An input that does not exist fails by itself, and leaves the name to
  // the one that does; "c" has no extension, and shares its stem.
  EXPECT_EQ(skipped({"gone.fdi", "c.fdi", "gone.td0", "c"}),
            (Lines{"", "", "", "c: would write the same image as c.fdi; skipped"}));
  EXPECT_EQ(skipped({"a.td0", "A.TD0"}), (Lines{"", ""}));  // a.td0 does not exist: its own failure
}

TEST(SkippedInputs, OneInputOrANamedOutputSkipsNothing) {
  Options options;
  options.inputs = {"a.fdi"};
  EXPECT_EQ(skippedInputs(options, identityHere), std::vector<std::string>(1));
}

TEST(ReportRecord, IsOneJsonLineWithEveryField) {
  DiskOutcome flat;
  flat.status = exitStatus::notFaithful;
  flat.output = "out/A.IMA";
  flat.format = "ima";
  flat.geometry = FlatGeometry{80, 2, 18, 512, 1};
  flat.sectorsLost = 3;
  EXPECT_EQ(reportRecord("A \"1\".FDI", flat, "lost 3\x01", false),
            "{\"input\":\"A \\\"1\\\".FDI\",\"output\":\"out/A.IMA\",\"format\":\"ima\",\"geometry\":{\"cylinders\":80,"
            "\"heads\":2,\"sectorsPerTrack\":18,\"sectorSize\":512,\"firstSector\":1},\"sectorsLost\":3,"
            "\"status\":\"lossy\",\"message\":\"lost 3\\u0001\"}\n");
  DiskOutcome tracks;
  tracks.status = exitStatus::good;
  tracks.geometry = FlatGeometry{40, 1, 0, 0, 0};
  EXPECT_EQ(reportRecord("B.TD0", tracks, "kept", false),
            "{\"input\":\"B.TD0\",\"output\":null,\"format\":null,\"geometry\":{\"cylinders\":40,\"heads\":1},"
            "\"sectorsLost\":0,\"status\":\"faithful\",\"message\":\"kept\"}\n");
  EXPECT_EQ(reportRecord("C.FDI", DiskOutcome{}, "C.FDI: No such file or directory", false),
            "{\"input\":\"C.FDI\",\"output\":null,\"format\":null,\"geometry\":null,\"sectorsLost\":null,"
            "\"status\":\"failed\",\"message\":\"C.FDI: No such file or directory\"}\n");
  EXPECT_NE(reportRecord("C.FDI", DiskOutcome{}, "", true).find("\"status\":\"skipped\""), std::string::npos);
}

}  // namespace
