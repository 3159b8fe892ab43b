// File operations of the mail store on Linux. Paths are relative or absolute as given; every
// operation that opens, moves, links or deletes a file refuses a file that is held
// (platform/HeldPaths.h). Only regular files are opened or read: a symbolic link, a FIFO, a
// device or a directory under a file's name is refused, never followed or waited on.
// A failure says why in the words of the failing call (a held file: "Device or resource busy").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Failure.h"
#include "platform/HeldPaths.h"
#include "platform/UniqueFd.h"

namespace platform {

// Creates `name` in the directory `directoryFd` as a new empty file (O_CREAT | O_EXCL) and
// keeps it open for writing at its end, held: the file written is the one created, whatever
// happens to its name meanwhile. Exists when the name is taken.
Result<HeldFd> CreateHeldExclusive(int directoryFd, const std::string& name);

// Opens a directory for the syncs of its entries.
Result<UniqueFd> OpenDirectory(const std::string& path);

// Renames without ever replacing a file at `to` (renameat2 RENAME_NOREPLACE; link and unlink on
// file systems that lack the flag); Exists when `to` is taken.
Result<void> RenameNoReplace(const std::string& from, const std::string& to);

// Gives the file `existing` the further name `to`; Exists when `to` is taken.
Result<void> LinkNoReplace(const std::string& existing, const std::string& to);

// Copies the regular file `from` into the new file `to` (exclusive creation, synced to disk);
// Exists when `to` is taken. A partly written copy is removed. Its reads and writes go through
// the fault hooks below.
Result<void> CopyNoReplace(const std::string& from, const std::string& to);

// Moves a regular file, replacing a file at `to`. Across file systems the file is copied into
// `to`'s directory under a scratch name, synced, renamed onto `to`, that directory synced, and
// only then is `from` removed, so a crash at any point leaves the file in one place or both.
// NotCopied when that copy failed; any other failure changed nothing either (missing, held, no
// such directory, ...).
Result<void> MoveReplace(const std::string& from, const std::string& to);

Result<void> DeleteFile(const std::string& path);

Result<void> CreateDirectory(const std::string& path);

// Make a file's data, or a directory's entries (creations, renames, removals), durable. Both go
// through the sync fault hook.
Result<void> SyncFile(int fd);
Result<void> SyncDirectory(int directoryFd);
Result<void> SyncDirectory(const std::string& path);

// Opens a regular file for reading; fails on a held file and on anything else under the name.
Result<UniqueFd> OpenForReading(const std::string& path);

// True when the entry `path` itself (a symbolic link is not followed) is a regular file.
bool IsRegularFile(const std::string& path);

// True when anything at all bears the name `path` (a dangling symbolic link too).
bool EntryExists(const std::string& path);

// The size in bytes of a regular file (a symbolic link is not followed).
Result<std::uint64_t> FileSize(const std::string& path);

// Writes every byte (retrying short writes). Goes through the write fault hook.
Result<void> WriteAll(int fd, const char* data, std::size_t size);

// Reads at most `size` bytes from a file (retrying EINTR): the count, 0 at its end. Goes through
// the read fault hook.
Result<std::size_t> ReadFileSome(int fd, char* data, std::size_t size);
// The same from `offset` on, leaving the file position as it is.
Result<std::size_t> ReadFileAt(int fd, char* data, std::size_t size, std::uint64_t offset);

// Test seams for failing disks. While a write hook is set, WriteAll asks it before each write,
// and when it returns true the write fails with ENOSPC without touching the file; a sync hook
// is asked before each sync with what is being synced, and true makes the sync fail with EIO;
// a read hook is asked before each ReadFileSome, and true makes the read fail with EIO.
// Each setter returns the previous hook; an empty hook turns its seam off. Never set in the
// program itself.
using WriteFaultHook = std::function<bool()>;
WriteFaultHook SetWriteFaultHook(WriteFaultHook hook);

enum class SyncTarget { File, Directory };
using SyncFaultHook = std::function<bool(SyncTarget)>;
SyncFaultHook SetSyncFaultHook(SyncFaultHook hook);

using ReadFaultHook = std::function<bool()>;
ReadFaultHook SetReadFaultHook(ReadFaultHook hook);

}  // namespace platform
