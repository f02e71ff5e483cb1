#include "app/NoticeDialog.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

NoticeDialog *noticeShowing(const QString &text)
{
    NoticeDialog::showNotice(text);
    NoticeDialog *dlg = NoticeDialog::existing();
    EXPECT_NE(dlg, nullptr);
    return dlg;
}

// Waits until the window hides; the time it took, or -1.
qint64 msUntilHidden(QWidget *w, const QElapsedTimer &since, int limitMs)
{
    // qWait runs the event loop, without which the hide timer could not fire. Polling every 20 ms
    // means the result may be slightly late, never early.
    while (w->isVisible() && since.elapsed() < limitMs)
        QTest::qWait(20);
    return w->isVisible() ? -1 : since.elapsed();
}

TEST(Notice, WidgetTreeNamesAndFlags)
{
    NoticeDialog *dlg = noticeShowing("abc");
    EXPECT_EQ(dlg->objectName(), "NoticeDialog");
    EXPECT_EQ(dlg->size(), QSize(352, 97));
    EXPECT_EQ(dlg->windowTitle(), "Dialog");
    // Qt adds the window type of a parentless widget; the hints are exactly these.
    EXPECT_EQ(int(dlg->windowFlags() & ~Qt::WindowType_Mask), 0x4800);
    EXPECT_TRUE(dlg->isWindow());
    EXPECT_EQ(dlg->parent(), nullptr);
    EXPECT_TRUE(dlg->testAttribute(Qt::WA_TranslucentBackground));

    auto *grid = dlg->findChild<QGridLayout *>("gridLayout");
    auto *cent = dlg->findChild<QWidget *>("CentWidget");
    auto *vbox = dlg->findChild<QVBoxLayout *>("verticalLayout");
    auto *label = dlg->findChild<QLabel *>("InfoLabel");
    ASSERT_TRUE(grid && cent && vbox && label);
    EXPECT_EQ(dlg->layout(), grid);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), cent);
    EXPECT_EQ(cent->parent(), dlg);
    EXPECT_EQ(cent->layout(), vbox);
    EXPECT_EQ(label->parent(), cent);
    EXPECT_EQ(vbox->indexOf(label), 0);
    EXPECT_EQ(label->minimumSize(), QSize(0, 30));
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(label->text(), "abc");
    EXPECT_TRUE(cent->styleSheet().contains("#InfoLabel{color:white;font:75 12pt \"黑体\";}"));
    dlg->hide();
}

TEST(Notice, DarkRoundedPanelWithWhiteText)
{
    NoticeDialog *dlg = noticeShowing("WWWWWWWW");
    const QImage img = dlg->grab().toImage();
    dlg->hide();
    // Rounded corners stay transparent; the panel itself is #010203.
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
    const QPoint panel(30, img.height() / 2);
    EXPECT_EQ(QColor(img.pixel(panel)).name(), "#010203");
    int white = 0;
    for (int x = 0; x < img.width(); ++x)
        if (QColor(img.pixel(x, img.height() / 2)).lightness() > 200)
            ++white;
    EXPECT_GT(white, 5);
}

TEST(Notice, OneWindowReusedAndEmptyTextAllowed)
{
    NoticeDialog *first = noticeShowing("one");
    NoticeDialog *second = noticeShowing("");
    EXPECT_EQ(first, second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->infoLabel()->text(), "");
    second->hide();
}

TEST(Notice, PlacedBottomRightOfAvailableArea)
{
    NoticeDialog *dlg = noticeShowing("pos");
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(dlg->frameGeometry().right(), avail.right());
    EXPECT_EQ(dlg->frameGeometry().bottom(), avail.bottom());
    dlg->hide();

    struct Case {
        QRect available;
        QPoint topLeft;
    } cases[] = {
        {{0, 0, 1920, 1040}, {1568, 943}},    // task bar at the bottom
        {{0, 0, 1860, 1080}, {1508, 983}},    // task bar on the right
        {{1920, 40, 1280, 984}, {2848, 927}}, // second screen, bar on top
    };
    for (const Case &c : cases)
        EXPECT_EQ(noticePosition(c.available, QSize(352, 97)), c.topLeft) << c.topLeft.x();
}

TEST(Notice, HidesTwoSecondsAfterItAppearedEvenWhenTheTextChanges)
{
    NoticeDialog *dlg = noticeShowing("first");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(dlg->hideTimer().interval(), 2000);
    EXPECT_TRUE(dlg->hideTimer().isSingleShot());
    QTest::qWait(1000);
    NoticeDialog::showNotice("second"); // visible: text only, no new timer
    EXPECT_EQ(dlg->infoLabel()->text(), "second");
    EXPECT_LT(dlg->hideTimer().remainingTime(), 1500); // not re-armed
    EXPECT_GE(msUntilHidden(dlg, clock, 8000), 1900);

    // Hidden: the next notice shows it again for another two seconds.
    NoticeDialog::showNotice("again");
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->hideTimer().isActive());
    dlg->hide();
}

} // namespace
