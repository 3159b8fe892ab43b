// File operations of the mail store on Linux. Paths are relative or absolute as given; every
// operation that opens, moves, links or deletes a file refuses a file that is held
// (platform/HeldPaths.h). Failures come back as results; errno is left as the failing call set it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/HeldPaths.h"
#include "platform/UniqueFd.h"

namespace platform {

enum class CreateResult { Created, Exists, Failed };

// Creates `path` as a new empty file (O_CREAT | O_EXCL) and closes it again.
CreateResult CreateExclusive(const std::string& path);

// Renames without ever replacing a file at `to` (renameat2 RENAME_NOREPLACE; link and unlink on
// file systems that lack the flag).
bool RenameNoReplace(const std::string& from, const std::string& to);

// Gives the file `existing` the further name `to`; Exists when `to` is taken.
CreateResult LinkNoReplace(const std::string& existing, const std::string& to);

// Copies `from` into the new file `to` (exclusive creation, synced to disk); Exists when `to`
// is taken. A partly written copy is removed.
CreateResult CopyNoReplace(const std::string& from, const std::string& to);

// Renames, replacing a file at `to`.
bool MoveReplace(const std::string& from, const std::string& to);

bool DeleteFile(const std::string& path);

bool CreateDirectory(const std::string& path);

// Makes the entries of the directory (creations, renames, removals) durable.
bool SyncDirectory(const std::string& path);

// Opens for reading; fails on a held file.
UniqueFd OpenForReading(const std::string& path);

// Opens an existing file for writing at its end, neither creating nor truncating it, and holds it.
HeldFd OpenHeldForAppend(const std::string& path);

// True when the entry `path` itself (a symbolic link is not followed) is a directory.
bool IsDirectory(const std::string& path);

// The size in bytes of a file that is not a directory.
std::optional<std::uint64_t> FileSize(const std::string& path);

// Writes every byte (retrying short writes). Goes through the write fault hook.
bool WriteAll(int fd, const char* data, std::size_t size);

// Test seam for the disk-full path: while a hook is set, WriteAll asks it before each write, and
// when it returns true the write fails with ENOSPC without touching the file. Returns the
// previous hook; an empty hook turns the seam off. Never set in the program itself.
using WriteFaultHook = std::function<bool()>;
WriteFaultHook SetWriteFaultHook(WriteFaultHook hook);

}  // namespace platform
