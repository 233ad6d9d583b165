#pragma once

// File operations on UTF-8 paths.

#include <string>

// Copies `existing` to `newFile`. The copy is written to a temporary file
// beside the target, flushed to disk and then renamed into place, so an
// existing target is only ever replaced by a complete copy. With failIfExists
// an existing target is left alone and the call fails with EEXIST. Returns
// false on any failure with errno describing it; no temporary is left behind.
bool CopyFileA(const char* existing, const char* newFile, bool failIfExists);

// True when the path names a directory (following symbolic links).
bool DirectoryExists(const std::string& path);

// Creates one directory level with mode 0777 less the umask. False when it
// already exists, its parent is missing, or it cannot be made.
bool CreateDir(const std::string& path);

// True when the path names something that is not a directory.
bool FileExists(const std::string& path);
