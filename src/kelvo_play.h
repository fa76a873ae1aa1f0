// kelvo-play: plays a module with the Kelvo player, exactly as a game plays
// its generated header, and writes the sound to a WAV file or prints the
// player's state on every tick.
#ifndef KELVO_KELVO_PLAY_H_
#define KELVO_KELVO_PLAY_H_

#include <cstdio>

#include "Kelvo.h"

// The whole run of `kelvo-play ARGS...`; returns the exit status. Bad input
// ends the process with the converter's message and status 1.
int KelvoPlayMain(int argc, char** argv);

// One line of the trace: ORDER ROW TICK SPEED BPM, then SLOT VOLUME PERIOD
// for each channel, separated by spaces, then "marker CHANNEL VALUE" for
// each marker (E8x) the tick reached, which it takes from the player's
// queue. Called after the tick's first sample is mixed.
void PrintTraceLine(FILE* out, KelvoPlayer& player);

#endif  // KELVO_KELVO_PLAY_H_
