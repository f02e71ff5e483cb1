#include "app/PortOwners.h"
#include "app/PortReclaim.h"
#include "app/NoticeDialog.h"
#include "base/Settings.h"
#include "exit_request.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Plays the system: one listing per attempt (the last one repeats), the
// processes behind each identifier, and which ends fail.
class FakeOwners : public PortOwners
{
public:
    // Selects which parser reads the listings: false for netstat lines, true for /proc/net lines.
    bool procFormat = false;
    QStringList listings;
    QMap<qint64, QList<qint64>> owners; // identifier -> processes (default: itself)
    QSet<qint64> failing;
    // Holds every process asked to end, in order and with repeats, including those whose end
    // failed.
    QList<qint64> ended;
    int listed = 0;

    QString listSockets(quint16) override
    {
        // With two listings the calls return entries 0, 1, 1 and so on. With none the index is -1
        // and the listing is empty. The counter rises either way, so it gives the number of
        // attempts.
        const int i = qMin(listed++, listings.size() - 1);
        return i < 0 ? QString() : listings[i];
    }
    SocketLine parseLine(const QString &line) const override
    {
        return procFormat ? parseProcNetLine(line) : parseNetstatLine(line);
    }
    // A netstat line already names the process, so the identifier stands for itself; a /proc line
    // names a socket inode, which tests map to its processes through owners.
    QList<qint64> processesOf(qint64 id) override { return owners.value(id, {id}); }
    EndResult endProcess(qint64 pid) override
    {
        // Recorded before the failure check, so tests can see attempts that did not succeed.
        ended << pid;
        if (failing.contains(pid))
            return {false, "ERROR: The process \"" + QString::number(pid) + "\" not found."};
        return {true, "SUCCESS"};
    }
};

class PortReclaimTest : public ::testing::Test
{
protected:
    // The data folder is found through this variable, so Log.txt lands in the temporary folder.
    // Each test has its own fixture object and therefore starts with an empty log.
    void SetUp() override { qputenv("XDG_DATA_HOME", home.path().toUtf8()); }
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }
    QString log() const
    {
        QFile f(dataDir() + "/Log.txt");
        // A log that was never written reads as empty text, which is how tests check that nothing
        // was logged.
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    std::function<void(int)> sleeper()
    {
        // Records the pause instead of waiting, so twenty attempts take no real time. The function
        // keeps a pointer to the fixture and must not outlive it.
        return [this](int ms) { sleeps << ms; };
    }
    QTemporaryDir home;
    QList<int> sleeps;
};

// netstat -ano | findstr :5170 on a busy machine.
const QString kNetstat =
    "  TCP    0.0.0.0:5170           0.0.0.0:0              LISTENING       4242\r\n"
    "  TCP    127.0.0.1:5170         127.0.0.1:60001        ESTABLISHED     4242\r\n"
    "  TCP    127.0.0.1:60001        127.0.0.1:5170         ESTABLISHED     777\r\n"
    "  TCP    127.0.0.1:51701        0.0.0.0:0              LISTENING       888\r\n"
    "  TCP    127.0.0.1:15170        0.0.0.0:0              LISTENING       889\r\n"
    "  TCP    127.0.0.1:5170         127.0.0.1:60002        TIME_WAIT       0\r\n"
    "  TCP    127.0.0.1:5170         10.0.0.9:80            SYN_SENT        999\r\n"
    "\r\n"
    "  TCP    127.0.0.1:5170\r\n"
    "  TCP    [::]:5170              [::]:0                 LISTENING       4243\r\n";

TEST_F(PortReclaimTest, NetstatLinesThatHoldThePortAreEndedTheRestLeftAlone)
{
    FakeOwners fake;
    fake.listings = QStringList{kNetstat};
    EXPECT_TRUE(freePortOnce(5170, fake, sleeper()));
    // The listener, its accepted connection (same process, own taskkill), the
    // IPv6 listener; not the client, 51701, 15170, TIME_WAIT, SYN_SENT, short lines.
    EXPECT_EQ(fake.ended, QList<qint64>({4242, 4242, 4243}));
    // One pause of 100 ms follows each process end, three here because 4242 is ended once for each
    // of its two lines.
    EXPECT_EQ(sleeps, QList<int>({100, 100, 100}));
    EXPECT_EQ(log().count("杀死进程成功 Succeed : "), 3);
    EXPECT_TRUE(log().contains("杀死进程成功 Succeed :   TCP    [::]:5170  "));
    EXPECT_FALSE(log().contains("777"));
}

TEST_F(PortReclaimTest, ProcNetLinesFollowTheSameRules)
{
    // 0x1432 = 5170, 0xC9F5 = 51701; states 0A LISTEN, 01 ESTABLISHED, 02
    // SYN_SENT, 06 TIME_WAIT (no inode); inode in the tenth field.
    const QString tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:1432 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0  0 501 1 "
        "0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:1432 0100007F:EA61 01 00000000:00000000 00:00000000 00000000  0  0 502 1 "
        "0000000000000000 20 4 30 10 -1\n"
        "   2: 0100007F:EA61 0100007F:1432 01 00000000:00000000 00:00000000 00000000  0  0 503 1 "
        "0000000000000000 20 4 30 10 -1\n"
        "   3: 0100007F:C9F5 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0  0 504 1 "
        "0000000000000000 100 0 0 10 0\n"
        "   4: 0100007F:1432 0100007F:EA62 06 00000000:00000000 03:00000F6B 00000000  0  0 0 3 "
        "0000000000000000\n"
        "   5: 0100007F:1432 0900000A:0050 02 00000001:00000000 01:00000062 00000002  0  0 505 1 "
        "0000000000000000 200 0 0 10 -1\n";
    const QString tcp6 =
        "  sl  local_address                         remote_address                        st "
        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:1432 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  0  0 506 1 0000000000000000 100 0 0 10 0\n";
    FakeOwners fake;
    fake.procFormat = true;
    fake.listings = QStringList{tcp + "\n" + tcp6};
    // The sockets that must be spared belong to processes of their own (777, 888, 999), so a
    // wrongly chosen line would show up in the ended list. Inode 506 has two holders, as when a
    // child inherits a socket, and both have to go.
    fake.owners = {{501, {4242}}, {502, {4242}}, {503, {777}},
                   {504, {888}},  {505, {999}},  {506, {4243, 4244}}};
    EXPECT_TRUE(freePortOnce(5170, fake, sleeper()));
    EXPECT_EQ(fake.ended, QList<qint64>({4242, 4242, 4243, 4244}));
}

// A client may bind its own end to port 5170 of another address and talk to
// any port: only listeners and the connections they accepted are ended.
TEST_F(PortReclaimTest, ClientsBoundToThePortAreLeftAlone)
{
    struct Case {
        const char *name;
        bool proc;
        QString listing;
        QList<qint64> ended;
    };
    const QList<Case> cases{
        {"netstat",
         false,
         "  TCP    127.0.0.1:5170    0.0.0.0:0          LISTENING      4242\r\n"
         "  TCP    127.0.0.1:5170    127.0.0.1:60001    ESTABLISHED    4242\r\n"
         "  TCP    127.0.0.2:5170    10.0.0.5:443       ESTABLISHED    555\r\n",
         {4242, 4242}},
        {"netstat without a listener",
         false,
         "  TCP    127.0.0.2:5170    10.0.0.5:443       ESTABLISHED    555\r\n",
         {}},
        {"proc",
         true,
         "0: 0100007F:1432 00000000:0000 0A 0 0 0 0 0 701 1\n"
         "1: 0100007F:1432 0100007F:EA61 01 0 0 0 0 0 702 1\n"
         "2: 0200007F:1432 0500000A:01BB 01 0 0 0 0 0 703 1\n",
         {701, 702}},
        {"proc without a listener", true, "2: 0200007F:1432 0500000A:01BB 01 0 0 0 0 0 703 1\n", {}},
    };
    // Each case gets a new fake, so the ended list and the listing counter start afresh.
    for (const Case &c : cases) {
        FakeOwners fake;
        fake.procFormat = c.proc;
        fake.listings = QStringList{c.listing};
        // An attempt with nothing to end counts as a success, just like one where every end
        // worked.
        EXPECT_TRUE(freePortOnce(5170, fake, sleeper())) << c.name;
        EXPECT_EQ(fake.ended, c.ended) << c.name;
    }
}

TEST_F(PortReclaimTest, NothingOnThePortCostsOneAttemptAndNoLog)
{
    FakeOwners fake;
    fake.listings = QStringList{""};
    reclaimPort(5170, fake, sleeper());
    EXPECT_EQ(fake.listed, 1);
    // The 300 ms pause belongs to the attempt itself and is taken even when nothing held the port.
    EXPECT_EQ(sleeps, QList<int>({300}));
    EXPECT_TRUE(fake.ended.isEmpty());
    EXPECT_EQ(log(), "");
}

TEST_F(PortReclaimTest, ProcessGoneAtItsSecondLineFailsTheAttemptThenTheNextOneIsClean)
{
    FakeOwners fake;
    fake.listings = QStringList{"  TCP    0.0.0.0:5170    0.0.0.0:0    LISTENING    4660\r\n"
                                "  TCP    [::]:5170       [::]:0       LISTENING    4661\r\n"
                                "  TCP    [::1]:5170      [::]:0       LISTENING    4662\r\n",
                                ""};
    // Stands for one process listening on both address families: ending it for the first line
    // leaves nothing to end for the second.
    fake.failing = {4661}; // already gone with the first taskkill
    reclaimPort(5170, fake, sleeper());
    EXPECT_EQ(fake.listed, 2);
    // The first failure ends the attempt, so the third line is never reached; the next attempt
    // works from a new listing.
    EXPECT_EQ(fake.ended, QList<qint64>({4660, 4661})); // 4662 not looked at
    // 100 ms after each of the two tries, the failed one included, then 300 ms for each of the two
    // attempts.
    EXPECT_EQ(sleeps, QList<int>({100, 100, 300, 300}));
    const QString text = log();
    EXPECT_TRUE(text.contains("杀死进程成功 Succeed : TCP    0.0.0.0:5170"));
    // The failure entry writes the process identifier in hexadecimal: 4661 is 0x1235. The listing
    // is split at line feeds only, so the line's own carriage return stays in the logged text.
    EXPECT_TRUE(text.contains("杀死进程失败 fail Pid: 1235  : RunText:  TCP    [::]:5170       "
                              "[::]:0       LISTENING    4661\r \r\n ERROR: The process \"4661\" "
                              "not found. Err_Log   "))
        << text.toStdString();
    EXPECT_FALSE(text.contains("4662"));
}

TEST_F(PortReclaimTest, GivesUpAfterTwentyAttemptsWithNoticeAndLog)
{
    FakeOwners fake;
    fake.listings = QStringList{"  TCP    127.0.0.1:5170    0.0.0.0:0    LISTENING    4\r\n"};
    fake.failing = {4};
    // Inside a running event loop the give-up also ends it with code 0.
    QEventLoop loop;
    QTimer::singleShot(0, [&] { reclaimPort(5170, fake, sleeper()); });
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(7); });
    EXPECT_EQ(loop.exec(), 0);
    clearExitRequest();
    EXPECT_EQ(fake.listed, 20);
    EXPECT_EQ(sleeps.count(300), 20);
    const QString text = " 插件启动成功 端口:5170建立失败! 被其他应用占用,无法启动";
    EXPECT_EQ(log().count("杀死进程失败 fail Pid: 4  : RunText:"), 20);
    EXPECT_TRUE(log().contains(text + "   "));
    ASSERT_NE(NoticeDialog::existing(), nullptr);
    EXPECT_EQ(NoticeDialog::existing()->infoLabel()->text(), text);
    EXPECT_TRUE(NoticeDialog::existing()->isVisible());
    NoticeDialog::existing()->hide();
}

TEST_F(PortReclaimTest, OwnProcessIsNeverEndedAndAnUnknownOwnerIsAFailure)
{
    const qint64 self = QCoreApplication::applicationPid();
    FakeOwners fake;
    fake.procFormat = true;
    fake.listings = QStringList{"0: 0100007F:1432 00000000:0000 0A 0 0 0 0 0 601 1\n"
                                "1: 0100007F:1432 0100007F:EA61 01 0 0 0 0 0 602 1\n"
                                "2: 0100007F:1432 0100007F:EA62 01 0 0 0 0 0 603 1\n"};
    // Socket 601 belongs to this process alone, 602 is shared with process 31, and 603 has no
    // known holder. The last one has to come last, since a failure ends the attempt before any
    // later line is read.
    fake.owners = {{601, {self}}, {602, {self, 31}}, {603, {}}};
    // Skipping its own process is no failure; the attempt fails because of socket 603, whose port
    // would stay taken.
    EXPECT_FALSE(freePortOnce(5170, fake, sleeper()));
    EXPECT_EQ(fake.ended, QList<qint64>({31}));
    // With no process to name, the entry carries 0 as its identifier.
    EXPECT_TRUE(log().contains("杀死进程失败 fail Pid: 0  : RunText:2: 0100007F:1432"));
    EXPECT_TRUE(log().contains("no process holds socket 603"));
}

// The system side for real, on listeners of this test only (a reclaim over
// the whole listing could hit another program that happens to use the same
// port number on another address): the listing shows the socket, the owner
// is found through its descriptors and ended.
qint64 listenerInode(PortOwners &owners, quint16 port)
{
    for (const QString &line : owners.listSockets(port).split('\n')) {
        // Header and empty lines pass through the parser as well; they drop out because their
        // local address does not end in the port.
        const SocketLine s = owners.parseLine(line);
        if (s.localAddress.endsWith(":" + QString::number(port)) && line.contains(" 0A "))
            return s.identifier.toLongLong();
    }
    // Zero means no listener was found, which is why callers check for a value above it.
    return 0;
}

TEST_F(PortReclaimTest, PlatformOwnersFindAndEndARealListener)
{
    if (!QFile::exists("/proc/net/tcp"))
        GTEST_SKIP() << "no /proc here";
    QProcess child;
    // Binding to port 0 lets the kernel choose a free port. The child prints it only after
    // listen(), so once the line arrives the socket is already in the listing. The sleep limits
    // how long a child left over from a failed test survives.
    child.start("/usr/bin/python3",
                {"-c", "import socket,sys,time\n"
                       "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen()\n"
                       "print(s.getsockname()[1], flush=True); time.sleep(60)"});
    ASSERT_TRUE(child.waitForReadyRead(10000));
    const quint16 port = quint16(child.readLine().trimmed().toUInt());
    ASSERT_GT(port, 0);
    // A second listener, in this process, shows that the lookup tells two owners apart by socket
    // and can recognise the program itself.
    QTcpServer own;
    ASSERT_TRUE(own.listen(QHostAddress::LocalHost));

    auto owners = createPlatformPortOwners();
    const qint64 childSocket = listenerInode(*owners, port);
    ASSERT_GT(childSocket, 0);
    EXPECT_EQ(owners->processesOf(childSocket), QList<qint64>({child.processId()}));
    EXPECT_EQ(owners->processesOf(listenerInode(*owners, own.serverPort())),
              QList<qint64>({QCoreApplication::applicationPid()}));

    const qint64 pid = child.processId();
    EXPECT_TRUE(owners->endProcess(pid).ended);
    // Waiting also collects the child's exit status. Until then its process identifier still
    // exists, and the second end below might not fail.
    EXPECT_TRUE(child.waitForFinished(5000));
    const EndResult gone = owners->endProcess(pid);
    EXPECT_FALSE(gone.ended);
    EXPECT_FALSE(gone.output.isEmpty());
    // Never a process group or every process.
    EXPECT_FALSE(owners->endProcess(0).ended);
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
    // passing either value on would take the test run down with it.
    EXPECT_FALSE(owners->endProcess(-1).ended);
}

} // namespace
