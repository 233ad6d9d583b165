#include "DataProtection.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <stdexcept>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMarker[4] = {'Q', 'V', 'P', '1'};
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kHeaderSize = sizeof(kMarker) + kNonceSize;
static_assert(kKeySize == 32 && kNonceSize == 24);

// The key is wiped when it goes out of scope.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

class KeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& what, int err = 0) {
    std::string message = "data protection: " + what;
    if (err != 0) message += ": " + std::string(std::strerror(err));
    throw KeyError(message);
}

void EnsureSodium() {
    if (sodium_init() < 0) Fail("the crypto library could not start");
}

std::string ConfigHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    std::string base;
    if (home && *home) {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        base = pw->pw_dir;
    } else {
        Fail("no home folder for the current user");
    }
    return base + "/.config";
}

std::string KeyFolder() {
    return ConfigHome() + "/quorvel";
}

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) Fail("cannot inspect " + path, errno);
        if (!S_ISDIR(info.st_mode)) Fail(path + " is not a folder");
        return;
    }
    Fail("cannot create " + path, errno);
}

bool ReadExact(int fd, unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads an existing key file; false when there is none yet.
bool ReadKey(const std::string& path, Key& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        Fail("cannot open " + path, errno);
    }
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0)
        problem = "cannot inspect " + path;
    else if (!S_ISREG(info.st_mode))
        problem = path + " is not a regular file";
    else if (info.st_uid != ::geteuid())
        problem = path + " belongs to another user";
    else if ((info.st_mode & 077) != 0)
        problem = path + " is accessible to other users; it must have mode 0600";
    else if (info.st_size != static_cast<off_t>(kKeySize))
        problem = path + " is not a 32-byte key";
    else if (!ReadExact(fd, key.bytes.data(), kKeySize))
        problem = "cannot read " + path;
    ::close(fd);
    if (!problem.empty()) Fail(problem);
    return true;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Publishes a fresh key under `path` unless another process got there first;
// either way the key on disk afterwards is the one loaded into `key`.
void CreateKey(const std::string& folder, const std::string& path, Key& key) {
    Key fresh;
    randombytes_buf(fresh.bytes.data(), kKeySize);
    std::string temp = folder + "/.protect.key.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) Fail("cannot create a key file in " + folder, errno);
    int err = 0;
    if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, fresh.bytes.data(), kKeySize) || ::fsync(fd) != 0)
        err = errno ? errno : EIO;
    if (::close(fd) != 0 && err == 0) err = errno;
    // link() never replaces, so only one complete key file can ever be published.
    if (err == 0 && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        err = errno;
        if (err == EPERM || err == EOPNOTSUPP) {
            err = 0;
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) !=
                    0 &&
                errno != EEXIST)
                err = errno;
        }
    }
    ::unlink(temp.c_str());
    if (err != 0) Fail("cannot write " + path, err);
    if (!ReadKey(path, key)) Fail("key file " + path + " vanished while being created");
}

void LoadKey(Key& key, bool create) {
    const std::string folder = KeyFolder();
    const std::string path = folder + "/protect.key";
    if (ReadKey(path, key)) return;
    if (!create) Fail("no key file at " + path);
    if (::mkdir(ConfigHome().c_str(), 0700) != 0 && errno != EEXIST)
        Fail("cannot create " + ConfigHome(), errno);
    MakeFolder(folder);
    CreateKey(folder, path, key);
}

std::string ToBase64(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<std::string> FromBase64(const std::string& text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace

std::string ProtectText(const std::string& plain) {
    if (plain.empty()) return {};
    EnsureSodium();
    Key key;
    LoadKey(key, true);

    std::string sealed(kHeaderSize + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, kMarker, sizeof(kMarker));
    unsigned char* nonce = out + sizeof(kMarker);
    randombytes_buf(nonce, kNonceSize);
    crypto_secretbox_easy(out + kHeaderSize, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key.bytes.data());
    std::string text = ToBase64(sealed);
    sodium_memzero(sealed.data(), sealed.size());
    return text;
}

std::optional<std::string> UnprotectText(const std::string& stored) {
    if (stored.empty()) return std::string();
    const auto bytes = FromBase64(stored);
    if (!bytes || bytes->size() < kHeaderSize + crypto_secretbox_MACBYTES ||
        std::memcmp(bytes->data(), kMarker, sizeof(kMarker)) != 0)
        return std::nullopt;
    try {
        EnsureSodium();
        Key key;
        // A missing key means nothing was ever sealed for this user, so none is made.
        LoadKey(key, false);
        const auto* in = reinterpret_cast<const unsigned char*>(bytes->data());
        const size_t sealedSize = bytes->size() - kHeaderSize;
        std::string plain(sealedSize - crypto_secretbox_MACBYTES, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                       in + kHeaderSize, sealedSize, in + sizeof(kMarker),
                                       key.bytes.data()) != 0)
            return std::nullopt;
        return plain;
    } catch (const KeyError&) {
        return std::nullopt;
    }
}
