/*
 * Passes the command line to KelvoMain and returns its status.
 */
#include "kelvo.h"

int main(int argc, char** argv) {
  return KelvoMain(argc, argv);
}
