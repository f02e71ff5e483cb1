// The page's upload hand-off: frames from the draw thread, the newest one sent
// at most once per more than 30 ms, one wake-up of the main thread per burst
// rather than per frame.
#include "web/FrameUploads.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Upload {
    QByteArray bytes;
    qint64 at;
};

QByteArray frameOf(char fill)
{
    return QByteArray(520, fill);
}

// Counts the queued calls delivered to the hand-off.
class QueuedCalls : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
    int count = 0;
};

class FrameUploadsTest : public testing::Test
{
protected:
    FrameUploadsTest()
        : uploads(std::make_shared<FrameUploads>([this](const QByteArray &message) {
              sent.push_back({message, QDateTime::currentMSecsSinceEpoch()});
          }))
    {
        uploads->installEventFilter(&calls);
    }

    // From another thread, as the draw thread hands frames over.
    void handOver(const std::vector<QByteArray> &frames)
    {
        std::thread drawer([&] {
            for (const QByteArray &f : frames)
                uploads->frameReady(reinterpret_cast<const uint8_t *>(f.constData()), f.size());
        });
        drawer.join();
    }

    // Runs the event loop until `count` uploads went out, then a little
    // longer so that anything sent too many would show.
    void runUntilSent(size_t count, int patienceMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (sent.size() < count && timer.elapsed() < patienceMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 settled = timer.elapsed() + 150;
        while (timer.elapsed() < settled)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QueuedCalls calls;
    std::vector<Upload> sent;
    std::shared_ptr<FrameUploads> uploads;
};

TEST_F(FrameUploadsTest, NewestFrameGoesOutAndFramesWithinTheGapAreDropped)
{
    handOver({frameOf('a')});
    runUntilSent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, frameOf('a'));

    // Within the gap after 'a': only the newest of these is sent, at its end.
    handOver({frameOf('b'), frameOf('c'), frameOf('d')});
    runUntilSent(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, frameOf('d'));
    EXPECT_GT(sent[1].at - sent[0].at, UploadLimiter::kMinGapMs);

    // Quiet again: the next frame is sent as well, not left waiting.
    handOver({frameOf('e')});
    runUntilSent(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].bytes, frameOf('e'));
}

TEST_F(FrameUploadsTest, ABurstOfFramesWakesTheMainThreadOnce)
{
    std::vector<QByteArray> burst;
    for (int i = 0; i < 50; ++i)
        burst.push_back(frameOf(char('A' + i % 26)));
    handOver(burst);
    runUntilSent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, burst.back());
    EXPECT_EQ(calls.count, 1);
}

TEST_F(FrameUploadsTest, OtherMessagesShareTheLimitAndNothingIsSentAfterDetaching)
{
    uploads->offer("0000", 4);
    runUntilSent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, QByteArray("0000"));

    uploads->stopSending();
    handOver({frameOf('x')});
    runUntilSent(2, 300);
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace

TEST_F(FrameUploadsTest, WithoutAPageFramesCostNoWakeUpAndTheNextPageGetsTheNextFrame)
{
    uploads->setWanted(false);
    handOver({frameOf('a'), frameOf('b')});
    runUntilSent(1, 200);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(calls.count, 0);

    uploads->setWanted(true);
    handOver({frameOf('c')});
    runUntilSent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, frameOf('c'));
}
