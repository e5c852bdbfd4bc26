// The help that an empty argument, "?" or "/?" brings up.
#pragma once

void printUsage();
