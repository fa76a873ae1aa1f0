/*
 * Hands the command line to KelvoSoundMain and returns its status.
 */
#include "kelvo_sound.h"

int main(int argc, char** argv) {
  return KelvoSoundMain(argc, argv);
}
