#pragma once

// Whether this copy runs from where the package installs it (/usr/bin), and
// where the package puts its data. An installed copy leaves to the package
// what the package provides (the menu entry that handles the zupc-Kyrex
// links) and keeps its files out of the program folder.

#include <QString>

bool runsInstalled();
// The package's data folder, e.g. /usr/share/qzumusickyrexplug.
QString installedDataDir();
// Where a link given on the command line is recorded: beside the executable,
// or in the user's data folder for an installed copy (the system's program
// folder is not the user's to write).
QString linkRecordFolder();
