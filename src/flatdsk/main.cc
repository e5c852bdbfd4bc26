/*
 * Passes the command line unchanged to runProgram, whose result becomes the exit status.
 */
#include "flatdsk/program_entry.h"

int main(int argc, char** argv) { return runProgram(argc, argv); }
