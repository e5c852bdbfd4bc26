// What every writer shares: sending bytes to the sink, a failure there
// being the writing side's, and the words for sectors it leaves out.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "sys/byte_sink.h"

// Writes all of `bytes`; a failure of the sink throws TransferError (the
// writing side's).
void send(ByteSink& sink, std::span<const unsigned char> bytes);

// "1, 2, 5": the sectors' numbers.
std::string numbersText(const std::vector<const Sector*>& sectors);
// Where the sectors, all of `track`, stand in it: for a loss's
// sectorsLeftOut.
std::vector<int> indicesIn(const Track& track, const std::vector<const Sector*>& sectors);
