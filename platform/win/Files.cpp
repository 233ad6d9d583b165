#include "Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Restores errno on scope exit so clean-up calls cannot hide the first failure.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

std::string ParentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyContents(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!WriteAll(to, buffer.data(), static_cast<size_t>(n))) return false;
    }
}

// Best effort: makes the rename itself survive a crash.
void SyncDirectory(const std::string& dir) {
    ErrnoKeeper keep;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Fills the temporary from the open source and closes it; false with errno set.
bool FillTemporary(int source, const struct stat& info, int temp) {
    if (!CopyContents(source, temp)) return false;
    // Keep the source's permission bits and modification time, as a copy should.
    if (::fchmod(temp, info.st_mode & 07777) != 0) return false;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(temp, times) != 0) return false;
    return ::fsync(temp) == 0;
}

} // namespace

bool CopyFileA(const char* existing, const char* newFile, bool failIfExists) {
    if (!existing || !newFile || !*existing || !*newFile) {
        errno = EINVAL;
        return false;
    }
    const std::string target(newFile);
    struct stat targetInfo {};
    if (failIfExists && ::lstat(newFile, &targetInfo) == 0) {
        errno = EEXIST;
        return false;
    }

    const int source = ::open(existing, O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    struct stat info {};
    if (::fstat(source, &info) != 0) {
        ErrnoKeeper keep;
        ::close(source);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(source);
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return false;
    }

    // A hidden name beside the target keeps the final rename on one file system.
    std::string temp = ParentOf(target) + "/." + NameOf(target) + ".XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ErrnoKeeper keep;
        ::close(source);
        return false;
    }

    bool ok = FillTemporary(source, info, out);
    {
        ErrnoKeeper keep;
        ::close(source);
    }
    // close can report a deferred write error; only an error-free close counts.
    if (::close(out) != 0 && ok) ok = false;
    if (ok) {
        if (failIfExists) {
            // link refuses an existing name, so a target that appeared meanwhile survives.
            ok = ::link(temp.c_str(), newFile) == 0;
            if (!ok && (errno == EPERM || errno == EOPNOTSUPP)) {
                // File systems without hard links can still refuse to replace.
                ok = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, newFile, RENAME_NOREPLACE) == 0;
            }
        } else {
            ok = ::rename(temp.c_str(), newFile) == 0;
        }
    }
    if (!ok || failIfExists) {
        ErrnoKeeper keep;
        ::unlink(temp.c_str());
    }
    if (ok) SyncDirectory(ParentOf(target));
    return ok;
}

bool DirectoryExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDir(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}
