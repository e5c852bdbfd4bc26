// What the process needs before it touches any file.
#pragma once

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no
// file the program opens can become its standard output or error; ignores
// SIGPIPE and SIGXFSZ, so that a closed pipe or the file-size limit comes
// back from the write as a failure to report, not as the end of the process.
void prepareProcess();
