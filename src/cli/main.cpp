/*
 * Program entry: the result of run becomes the process status through exitCode.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return kelvast::exitCode(kelvast::run(argc, argv)); }
