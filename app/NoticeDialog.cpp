#include "app/NoticeDialog.h"

#include "app/Desktop.h"
#include "app/Translations.h"
#include "base/AppInfo.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

const char *const NoticeDialog::kStyleSheet =
    "#CentWidget{background:#010203;border:0px;border-radius:20px;}\n"
    "#ProgressCtrl{border:2px solid #c0c0c0;border-radius:10px;background-color:#d0d0d0;"
    "text-align:center;color:white;font-weight:bold;}\n"
    "#ProgressCtrl::chunk{background-color:#409eff;border-radius:10px;}\n"
    "QPushButton{border:none;background-color:#d0d0d0;border-radius:5px;color:white;"
    "font:75 12pt \"黑体\";min-width:100px;min-height:30px;}\n"
    "QPushButton:hover{background-color:#26a0fc;}\n"
    "QPushButton:disabled{background-color:#000000;color:#000000;}\n"
    "#InfoLabel{color:white;font:75 12pt \"黑体\";}";

void Ui::NoticeDialog::setupUi(QDialog *dialog)
{
    dialog->setObjectName("NoticeDialog");
    dialog->resize(352, 97);
    dialog->setWindowTitle("Dialog");
    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName("gridLayout");
    CentWidget = new QWidget(dialog);
    CentWidget->setObjectName("CentWidget");
    CentWidget->setStyleSheet(QString::fromUtf8(::NoticeDialog::kStyleSheet));
    verticalLayout = new QVBoxLayout(CentWidget);
    verticalLayout->setObjectName("verticalLayout");
    InfoLabel = new QLabel(CentWidget);
    InfoLabel->setObjectName("InfoLabel");
    InfoLabel->setMinimumSize(0, 30);
    InfoLabel->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(InfoLabel);
    gridLayout->addWidget(CentWidget, 0, 0, 1, 1);
}

static NoticeDialog *g_notice = nullptr;

NoticeDialog::NoticeDialog() : QDialog(nullptr)
{
    ui.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kVisibleMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

NoticeDialog *NoticeDialog::existing()
{
    return g_notice;
}

void NoticeDialog::showNotice(const QString &text)
{
    if (runsWithoutDesktop()) {
        // Nowhere to show it. The start notice only repeats the address that
        // the no-desktop line gave; a failure is said on standard error.
        if (text != startNoticeText(AppInfo::kServerPort, true))
            printForUser(text);
        return;
    }
    if (!g_notice)
        g_notice = new NoticeDialog;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        g_notice->move(noticePosition(screen->availableGeometry(), g_notice->size()));
    g_notice->ui.InfoLabel->setText(text);
    g_notice->show();
}

void NoticeDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_hideTimer.start();
}

QPoint noticePosition(const QRect &available, const QSize &size)
{
    return QPoint(available.x() + available.width() - size.width(),
                  available.y() + available.height() - size.height());
}
