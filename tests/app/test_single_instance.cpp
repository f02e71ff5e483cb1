#include "app/SchemeRegistration.h"
#include "app/SingleInstance.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override { qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8()); }
    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }
    QTemporaryDir runtime;
};

// Two copies starting at the same moment: exactly one may get the lock. The
// race needs the timing, so it is run many times.
TEST_F(SingleInstanceTest, SimultaneousStartsTakeTheLockOnce)
{
    for (int round = 0; round < 200; ++round) {
        const QString name = QString("Race_%1").arg(round);
        std::atomic<int> ready{0};
        QLocalServer *servers[2] = {nullptr, nullptr};
        bool taken[2] = {false, false};
        auto start = [&](int i) {
            ++ready;
            while (ready < 2) {
            }
            taken[i] = checkSingleInstance(name, servers[i]);
        };
        std::thread a(start, 0), b(start, 1);
        a.join();
        b.join();
        ASSERT_EQ(int(taken[0]) + int(taken[1]), 1) << "round " << round;
        delete servers[0];
        delete servers[1];
    }
}

TEST_F(SingleInstanceTest, LiveLockRefusesAndAStaleOneIsTakenOver)
{
    QLocalServer *first = nullptr;
    ASSERT_TRUE(checkSingleInstance("Lock", first));
    QLocalServer *second = nullptr;
    EXPECT_FALSE(checkSingleInstance("Lock", second));
    EXPECT_EQ(second, nullptr);
    // The holder still answers: its socket was not replaced.
    QLocalSocket probe;
    probe.connectToServer(localServerAddress("Lock"));
    EXPECT_TRUE(probe.waitForConnected(1000));
    probe.abort();

    // A copy that was killed leaves its socket file behind; nothing answers it.
    const QString path = first->fullServerName();
    first->close();
    delete first;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd); // the file stays, nobody listens
    QLocalServer *third = nullptr;
    EXPECT_TRUE(checkSingleInstance("Lock", third));
    delete third;
}

// Held by another copy, the trouble stays empty (the caller says "already
// running"); a lock that cannot be made at all says why instead.
TEST_F(SingleInstanceTest, ALockThatCannotBeMadeIsNotAnotherCopy)
{
    QLocalServer *holder = nullptr;
    ASSERT_TRUE(checkSingleInstance("Held", holder));
    QLocalServer *second = nullptr;
    QString trouble = "unset";
    trouble.clear();
    EXPECT_FALSE(checkSingleInstance("Held", second, &trouble));
    EXPECT_TRUE(trouble.isEmpty()) << qPrintable(trouble);
    delete holder;

    // A folder under a plain file cannot be made, not even by root.
    QFile plain(runtime.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QLocalServer *none = nullptr;
    EXPECT_FALSE(checkSingleInstance("plain/Lock", none, &trouble));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(trouble.contains(runtime.filePath("plain/Lock"))) << qPrintable(trouble);
}

} // namespace
