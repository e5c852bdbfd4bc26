// What a process needs before it touches any file, one policy a function.
#pragma once

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no
// file the program opens can become its standard output or error. Ends the
// process with status 0 when even that is impossible.
void openClosedStandardDescriptors();
// A closed pipe comes back from the write as EPIPE, to be reported, not as
// the end of the process.
void ignoreBrokenPipes();
// The file-size limit comes back from the write as EFBIG, to be reported.
void ignoreFileSizeLimit();
