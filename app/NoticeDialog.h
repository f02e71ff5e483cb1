#pragma once

// The program's start-up notice: a frameless, dark, rounded panel with one line
// of white text at the bottom right of the primary screen's available area
// (above the task bar). It hides itself 2000 ms after it became visible; a
// notice that arrives while it is visible only replaces the text, so the window
// still goes 2000 ms after it first appeared. One window per process, created
// on the first notice without a parent and never destroyed. Main thread only.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

class QGridLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace Ui {
// The dialog's widget tree, built the way a generated form class builds it.
struct NoticeDialog {
    QGridLayout *gridLayout = nullptr;
    QWidget *CentWidget = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *InfoLabel = nullptr;
    void setupUi(QDialog *dialog);
};
} // namespace Ui

class NoticeDialog : public QDialog
{
    Q_OBJECT
public:
    // Shows `text` in the process's notice window without a modal loop.
    static void showNotice(const QString &text);
    // The notice window, or null before the first notice.
    static NoticeDialog *existing();

    QLabel *infoLabel() const { return ui.InfoLabel; }
    const QTimer &hideTimer() const { return m_hideTimer; }

    static constexpr int kVisibleMs = 2000;
    static const char *const kStyleSheet;

protected:
    void showEvent(QShowEvent *event) override;

private:
    NoticeDialog();
    Ui::NoticeDialog ui;
    QTimer m_hideTimer;
};

// Top-left corner that puts a window of `size` into the bottom-right corner of
// `available`: right edges and bottom edges coincide.
QPoint noticePosition(const QRect &available, const QSize &size);
