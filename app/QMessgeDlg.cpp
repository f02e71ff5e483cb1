// Placeholder until the notice dialog lands: the text goes to the debug output.
#include "app/QMessgeDlg.h"

#include <QDebug>

void QMessgeDlg::showNotice(const QString &text) { qDebug().noquote() << text; }
