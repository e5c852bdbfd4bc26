/*
 * Hands a writer's bytes to the sink and puts left-out sectors into words and indices.
 */
#include "formats/writer_support.h"

#include "formats/sector_bytes.h"  // TransferError

void send(ByteSink& sink, std::span<const unsigned char> bytes) {
  try {
    sink.write(bytes);
  } catch (const SystemError& error) {
    // The false marks the failure as the writing side's.
    throw TransferError{false, error};
  }
}

std::string numbersText(const std::vector<const Sector*>& sectors) {
  std::string text;
  for (const Sector* sector : sectors) text += (text.empty() ? "" : ", ") + std::to_string(sector->number);
  return text;
}

std::vector<int> indicesIn(const Track& track, const std::vector<const Sector*>& sectors) {
  std::vector<int> indices;
  // Pointer subtraction gives the index, so the pointers must point into track.sectors itself, not
  // to copies.
  for (const Sector* sector : sectors) indices.push_back(static_cast<int>(sector - track.sectors.data()));
  return indices;
}
