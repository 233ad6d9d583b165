#include "FileIo.h"

#include "Workbook.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void ReplaceFile(const std::string& path, std::span<const uint8_t> bytes) {
    const std::span<const uint8_t> whole[] = {bytes};
    ReplaceFile(path, whole);
}

void ReplaceFile(const std::string& path, std::span<const std::span<const uint8_t>> parts) {
    const auto slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string tmp = path + ".tmp-XXXXXX";
    Fd f;
    f.fd = ::mkstemp(tmp.data());
    if (f.fd < 0) throw Error("cannot write " + path + ": " + Reason(errno));
    auto fail = [&](const char* step) {
        const int err = errno;
        ::close(f.fd);
        f.fd = -1;
        ::unlink(tmp.c_str());
        throw Error(std::string("cannot ") + step + " " + path + ": " + Reason(err));
    };
    for (const auto bytes : parts) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("write");
            }
            done += size_t(n);
        }
    }
    // mkstemp makes the file private; a workbook is an ordinary document.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(f.fd, 0666 & ~mask) != 0) fail("write");
    if (::fsync(f.fd) != 0) fail("sync");
    if (::close(f.fd) != 0) {
        f.fd = -1;
        const int err = errno;
        ::unlink(tmp.c_str());
        throw Error("cannot write " + path + ": " + Reason(err));
    }
    f.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw Error("cannot replace " + path + ": " + Reason(err));
    }
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd); // makes the rename durable; best effort
}

} // namespace xls::detail
