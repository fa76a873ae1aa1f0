/*
 * Hands the arguments to KelvoPlayMain, whose result becomes the exit status.
 */
#include "kelvo_play.h"

int main(int argc, char** argv) {
  return KelvoPlayMain(argc, argv);
}
