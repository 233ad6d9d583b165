#include "FileIo.h"

#include "Workbook.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace xls::detail {
namespace {

std::string Reason(int err) {
    return std::strerror(err);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) throw Error("cannot open " + path + ": " + Reason(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw Error("cannot read " + path + ": " + Reason(errno));
    if (!S_ISREG(st.st_mode)) throw Error("cannot read " + path + ": not a regular file");
    std::vector<uint8_t> out;
    out.reserve(size_t(st.st_size));
    uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("cannot read " + path + ": " + Reason(errno));
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

ReplacementFile::ReplacementFile(std::string path) : path_(std::move(path)) {
    tmp_ = path_ + ".tmp-XXXXXX";
    fd_ = ::mkstemp(tmp_.data());
    if (fd_ < 0) throw Error("cannot write " + path_ + ": " + Reason(errno));
}

ReplacementFile::~ReplacementFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(tmp_.c_str());
}

void ReplacementFile::Fail(const char* step, int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(tmp_.c_str());
    throw Error(std::string("cannot ") + step + " " + path_ + ": " + Reason(err));
}

void ReplacementFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write", errno);
        }
        done += size_t(n);
    }
}

void ReplacementFile::Commit() {
    const std::string dir = [&] {
        const auto slash = path_.rfind('/');
        return slash == std::string::npos
                   ? std::string(".")
                   : (slash == 0 ? std::string("/") : path_.substr(0, slash));
    }();
    // mkstemp makes the file private; a workbook is an ordinary document.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) Fail("write", errno);
    if (::fsync(fd_) != 0) Fail("sync", errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail("write", errno);
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) Fail("replace", errno);
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd); // makes the rename durable; best effort
}

} // namespace xls::detail
