#pragma once

// Runs a modal message box and returns its result. Without a desktop
// (app/Desktop.h) the box's text goes to standard error and the result is Ok.
//
// Test seam: when the environment variable KYREX_AUTOCLOSE_BOXES holds a
// number of milliseconds, every box run here closes itself after that time
// with the result Ok, so start-up paths that wait for a person can run
// unattended.

class QMessageBox;

int execModalBox(QMessageBox &box);
