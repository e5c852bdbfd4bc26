// What the Linux-style programs share: their messages on standard error,
// text on standard output, and the version.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Exit statuses in the manner of cmp(1).
namespace exitStatus {
inline constexpr int good = 0;
inline constexpr int notFaithful = 1;  // read, but not what a flat copy or the image should be
inline constexpr int trouble = 2;      // usage, unreadable input, failed output
}  // namespace exitStatus

// "program: what" and a line end, on standard error.
void complain(std::string_view program, std::string_view what);
// While `lines` is set, complain() and complainWithoutAllocating() add
// their lines to it instead of writing them, so that a batch says each
// disk's lines in input order, whichever process converted it;
// complainWithoutAllocating() only as far as the room the string already
// has allows, writing the rest. nullptr: standard error again.
void captureMessages(std::string* lines) noexcept;
// "program: what", then where help is, on standard error; returns the
// exit status of wrong usage.
int complainOfUsage(std::string_view program, std::string_view what);
// Writes all of `text` to a descriptor; false (errno set) when that fails.
bool writeText(int descriptor, std::string_view text);
// The answer to --help or --version: the text on standard output; returns
// the exit status.
int answer(std::string_view text);
// "program VERSION" and a line end.
std::string versionText(std::string_view program);

// The program's name for the lines the POSIX layer writes itself; set once
// by setUpProcess (process_setup.h).
void setProgramName(const char* program);
const char* programName();
// "program: " and the pieces, one line on standard error, put together in a
// buffer of its own: for the moments when no memory may be allocated (out
// of memory, a signal's handler excepted). A longer line is cut.
void complainWithoutAllocating(std::initializer_list<std::string_view> pieces) noexcept;
// The input last opened (FileSource sets it): the NAME of the report of
// running out of memory.
void setCurrentInput(const char* name) noexcept;
// "program: NAME: out of memory" ("program: out of memory" before any
// input), without allocating; returns the exit status.
int complainOfMemory() noexcept;
