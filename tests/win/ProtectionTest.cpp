#include "DataProtection.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Decode(const std::string& text) {
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not Base64");
    bytes.resize(length);
    return bytes;
}

std::string Encode(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Every test gets its own configuration folder and hence its own key.
class Protection : public ::testing::Test {
protected:
    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
    std::string keyPath() const { return config / "quorvel/protect.key"; }
};

const char* const kPasswords[] = {
    "sa",
    "P@ssw0rd",
    "盘点密码二〇二四",
    "it's \"quoted\"; Password=x;{semi};--",
    " leading and trailing spaces ",
};

TEST_F(Protection, RoundTripsPasswords) {
    std::vector<std::string> cases(std::begin(kPasswords), std::end(kPasswords));
    std::string longOne;
    for (int i = 0; i < 300; ++i)
        longOne += static_cast<char>('!' + i % 90);
    cases.push_back(longOne);
    cases.push_back(std::string("nul\0inside", 10));
    for (const auto& plain : cases) {
        SCOPED_TRACE(plain);
        const std::string stored = ProtectText(plain);
        const auto bytes = Decode(stored);
        EXPECT_EQ(bytes.substr(0, 4), "QVP1");
        EXPECT_EQ(bytes.size(), 4 + 24 + 16 + plain.size());
        EXPECT_EQ(UnprotectText(stored), plain);
        // Neither the text nor its decoded bytes carry the password.
        EXPECT_EQ(stored.find(plain), std::string::npos);
        EXPECT_EQ(bytes.find(plain), std::string::npos);
    }
}

TEST_F(Protection, SameTextSealsDifferentlyEachTime) {
    const std::string a = ProtectText("secret");
    const std::string b = ProtectText("secret");
    EXPECT_NE(a, b);
    EXPECT_EQ(UnprotectText(a), "secret");
    EXPECT_EQ(UnprotectText(b), "secret");
}

TEST_F(Protection, EmptyPasswordIsEmptyTextAndMakesNoKey) {
    EXPECT_EQ(ProtectText(""), "");
    EXPECT_EQ(UnprotectText(""), std::optional<std::string>(""));
    EXPECT_FALSE(::access(keyPath().c_str(), F_OK) == 0);
}

TEST_F(Protection, RejectsValuesThatWereNotSealedHere) {
    ProtectText("make the key");
    const std::string wrongMarker = Encode("QVP2" + std::string(24 + 16 + 4, 'x'));
    const std::string shortValue = Encode("QVP1" + std::string(24 + 15, 'x'));
    const std::string forged = Encode("QVP1" + std::string(24 + 16 + 8, '\x01'));
    const char* const stored[] = {
        "sa",
        "P@ssw0rd",
        "盘点密码",
        "abcd",
        "abc=",
        "====",
        "QVP1",
        "not base64 at all!",
        wrongMarker.c_str(),
        shortValue.c_str(),
        forged.c_str(),
    };
    for (const char* text : stored) {
        SCOPED_TRACE(text);
        EXPECT_EQ(UnprotectText(text), std::nullopt);
    }
}

TEST_F(Protection, AnyChangedByteIsRejected) {
    const std::string stored = ProtectText("tamper me");
    const std::string bytes = Decode(stored);
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string changed = bytes;
        changed[i] = static_cast<char>(changed[i] ^ 0x20);
        EXPECT_EQ(UnprotectText(Encode(changed)), std::nullopt) << "byte " << i;
    }
    EXPECT_EQ(UnprotectText(Encode(bytes.substr(0, bytes.size() - 1))), std::nullopt);
    EXPECT_EQ(UnprotectText(stored + "AAAA"), std::nullopt);
    EXPECT_EQ(UnprotectText(stored.substr(0, stored.size() - 4)), std::nullopt);
}

TEST_F(Protection, ValueSealedUnderAnotherKeyIsRejected) {
    const std::string stored = ProtectText("moved between users");
    TempDir other;
    {
        ScopedEnv elsewhere("XDG_CONFIG_HOME", other.path().c_str());
        // Without a key of its own nothing can be unsealed, and none is made for it.
        EXPECT_EQ(UnprotectText(stored), std::nullopt);
        EXPECT_TRUE(ListDir(other.path()).empty());
        EXPECT_EQ(UnprotectText(ProtectText("theirs")), "theirs");
        EXPECT_EQ(UnprotectText(stored), std::nullopt);
    }
    EXPECT_EQ(UnprotectText(stored), "moved between users");
}

TEST_F(Protection, KeyFileIsPrivateAndReused) {
    const std::string stored = ProtectText("x");
    EXPECT_EQ(ModeOf(keyPath()), 0600u);
    EXPECT_EQ(ModeOf(config / "quorvel"), 0700u);
    const std::string key = ReadFile(keyPath());
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(ListDir(config / "quorvel"), std::vector<std::string>{"protect.key"});
    ProtectText("y");
    EXPECT_EQ(ReadFile(keyPath()), key);
    EXPECT_EQ(UnprotectText(stored), "x");
}

TEST(ProtectionHome, FallsBackToHomeConfigFolder) {
    TempDir home;
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv homeVar("HOME", home.path().c_str());
    const std::string stored = ProtectText("at home");
    EXPECT_EQ(ReadFile(home / ".config/quorvel/protect.key").size(), 32u);
    // An empty or relative XDG_CONFIG_HOME is ignored as the convention asks.
    for (const char* ignored : {"", "relative/dir"}) {
        ScopedEnv xdgIgnored("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(UnprotectText(stored), "at home") << '"' << ignored << '"';
    }
}

// A key file others could read, or of the wrong size, is refused outright.
TEST_F(Protection, RefusesUnsafeOrMalformedKeyFiles) {
    const std::string stored = ProtectText("guarded");
    const std::string good = ReadFile(keyPath());
    struct Case {
        const char* name;
        std::string contents;
        mode_t mode;
    };
    const Case cases[] = {
        {"group and world readable", good, 0644},
        {"group readable", good, 0640},
        {"too short", good.substr(0, 31), 0600},
        {"too long", good + "x", 0600},
        {"empty", "", 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(keyPath(), c.contents);
        ASSERT_EQ(::chmod(keyPath().c_str(), c.mode), 0);
        try {
            ProtectText("the password");
            ADD_FAILURE() << "protection used an unsafe key";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("protect.key"), std::string::npos) << message;
            EXPECT_EQ(message.find("the password"), std::string::npos) << message;
        }
        EXPECT_EQ(UnprotectText(stored), std::nullopt);
        // The refused file is left for the user to look at, not silently replaced.
        EXPECT_EQ(ReadFile(keyPath()), c.contents);
    }
    WriteFile(keyPath(), good);
    ASSERT_EQ(::chmod(keyPath().c_str(), 0600), 0);
    EXPECT_EQ(UnprotectText(stored), "guarded");
}

TEST_F(Protection, RefusesKeyThatIsASymlink) {
    TempDir elsewhere;
    WriteFile(elsewhere / "key", std::string(32, 'k'));
    ASSERT_EQ(::chmod((elsewhere / "key").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((config / "quorvel").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((elsewhere / "key").c_str(), keyPath().c_str()), 0);
    EXPECT_THROW(ProtectText("x"), std::runtime_error);
}

// Processes started together that all find no key must still agree on one.
TEST_F(Protection, RacingProcessesShareOneKey) {
    constexpr int kRounds = 5;
    constexpr int kChildren = 8;
    for (int round = 0; round < kRounds; ++round) {
        TempDir fresh;
        ScopedEnv roundXdg("XDG_CONFIG_HOME", fresh.path().c_str());
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<std::pair<pid_t, int>> children;
        for (int i = 0; i < kChildren; ++i) {
            int result[2];
            ASSERT_EQ(::pipe(result), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char go;
                if (::read(gate[0], &go, 1) != 0) ::_exit(3);
                std::string stored;
                try {
                    stored = ProtectText("raced " + std::to_string(i));
                } catch (...) {
                    ::_exit(2);
                }
                const bool ok = ::write(result[1], stored.data(), stored.size()) ==
                                static_cast<ssize_t>(stored.size());
                ::_exit(ok ? 0 : 4);
            }
            ::close(result[1]);
            children.emplace_back(pid, result[0]);
        }
        ::close(gate[0]);
        ::close(gate[1]); // every child starts at once
        for (int i = 0; i < kChildren; ++i) {
            auto [pid, fd] = children[i];
            std::string stored;
            char buffer[512];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                stored.append(buffer, n);
            ::close(fd);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(UnprotectText(stored), "raced " + std::to_string(i)) << "round " << round;
        }
        EXPECT_EQ(ListDir(fresh / "quorvel"), std::vector<std::string>{"protect.key"});
    }
}

} // namespace
