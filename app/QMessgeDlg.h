#pragma once

// Short-lived notice at the bottom right of the primary screen; one window per
// process, hidden again 2 s after it became visible.

#include <QString>

namespace QMessgeDlg {
void showNotice(const QString &text);
}
