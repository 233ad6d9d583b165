// Opening a connection to a place where no server answers must end in a failure within
// the connect time limit, not hang.
#include "ConnectionString.h"
#include "Exception.h"
#include "Odbc.h"
#include "Provider.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A TCP socket on 127.0.0.1 and a port the system chose; listening or not.
class TLocalSocket {
public:
    explicit TLocalSocket(bool listen) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listen) ::listen(fd_, 8);
    }
    ~TLocalSocket() { close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string connectionString(int port, const std::string& password) {
    return "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=127.0.0.1," +
           std::to_string(port) + ";User ID=sa;Password=" + password + ";Initial Catalog=x";
}

// Seconds taken and the message of the failure.
std::pair<double, std::string> failedOpen(int port, const std::string& password) {
    auto start = std::chrono::steady_clock::now();
    std::string message;
    try {
        OpenOdbcProvider(TConnectionString::Parse(connectionString(port, password)));
        ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
        message = e.what();
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            message};
}

TEST(OdbcConnectFailure, NobodyListeningFailsAtOnce) {
    int port;
    {
        TLocalSocket probe(false);
        port = probe.Port(); // closed again: connections are refused
    }
    auto [seconds, message] = failedOpen(port, "Hidden-Pass-1");
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("Hidden-Pass-1"), std::string::npos) << message;
    EXPECT_EQ(message.find("PWD"), std::string::npos) << message;
    EXPECT_NE(message.find("08001"), std::string::npos) << message;
}

TEST(OdbcConnectFailure, SilentServerEndsAtTheLoginTimeout) {
    TLocalSocket silent(true); // accepts the connection, never answers the login
    int saved = OdbcLoginTimeout();
    SetOdbcLoginTimeout(2);
    auto [seconds, message] = failedOpen(silent.Port(), "Hidden-Pass-2");
    SetOdbcLoginTimeout(saved);
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 10.0);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("Hidden-Pass-2"), std::string::npos) << message;
    EXPECT_NE(message.find("HYT00"), std::string::npos) << message;
}
} // namespace
