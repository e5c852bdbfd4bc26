/*
 * Helpers for readers that meet short files, long lists of problems and tracks in any order.
 * Ranges come back cut to what was read, problems past a cap are only counted, and tracks
 * collected by place are moved into a disk in cylinder and head order.
 */
#include "formats/reader_support.h"

#include <algorithm>

// Callers must check the returned size: it is below n when the source gives fewer bytes.
std::vector<unsigned char> readRange(const ByteSource& source, std::uint64_t offset, std::size_t n) {
  std::vector<unsigned char> bytes(n);
  bytes.resize(source.readAt(offset, bytes));
  return bytes;
}

void ProblemList::add(ProblemPlace place, std::string what) {
  if (problems.size() < kListedProblems)
    problems.push_back({place, std::move(what)});
  else
    ++unlisted;
}

void ProblemList::stop(ProblemPlace place, std::string what) { problems.push_back({place, std::move(what)}); }

void ProblemList::finish() {
  if (unlisted > 0)
    problems.push_back(
        {{}, "and " + std::to_string(unlisted) + " more problems of tracks and sectors, not listed", unlisted});
  // Cleared so that a second call does not report the same problems again.
  unlisted = 0;
}

Track& PlaceGrid::at(int cylinder, int head) {
  std::size_t index = indexOf(cylinder, head);
  named[index] = true;
  return tracks[index];
}

// Places never named below the highest cylinder become tracks too, without sectors. If only index
// 5 is named, that is cylinder 2, head 1: the disk gets 3 cylinders, 2 heads and 6 tracks. The
// grid's tracks are moved from, so it is spent afterwards.
std::vector<std::size_t> PlaceGrid::assemble(Disk& disk, int heads) {
  int cylinders = 0;
  bool secondHead = heads == 2;
  for (std::size_t index = 0; index < named.size(); ++index) {
    if (!named[index]) continue;
    cylinders = std::max(cylinders, static_cast<int>(index) / kHeads + 1);
    secondHead = secondHead || index % kHeads == 1;
  }
  disk.cylinders = cylinders;
  disk.heads = secondHead ? 2 : 1;
  std::vector<std::size_t> order;
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (int head = 0; head < disk.heads; ++head) {
      std::size_t index = indexOf(cylinder, head);
      Track& track = tracks[index];
      track.cylinder = cylinder;
      track.head = head;
      disk.tracks.push_back(std::move(track));
      order.push_back(index);
    }
  }
  return order;
}
