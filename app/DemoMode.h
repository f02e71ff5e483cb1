#pragma once

// The demo: `--demo`, or `--demo=<code>` for another model, shows what the
// program does with no keyboard, no sound server and no music. A simulated
// keyboard of a real model (one of the embedded layouts) is lit by the demo
// track on repeat with a chosen effect, through the same code as a real run:
// the simulated keyboards, the file source (or the generated track) and the
// start-up restore of the saved keyboard and effect. The demo keeps its
// settings and log in a profile of its own (the user's data folder + "/demo"),
// written afresh at every start, and leaves the user's settings, autostart,
// URL scheme and executable record alone.

#include <QString>
#include <QStringList>

struct DemoRequest {
    bool wanted = false;
    QString code;         // the model to show, when wanted and known
    bool unknown = false; // --demo=<code> named no known model
    QString given;        // the code as given, when unknown
};

// The last --demo or --demo=<code> among the arguments. A code may be given
// in either case and with "0x" in front, as the page shows it.
DemoRequest readDemoRequest(const QStringList &arguments);

// The models the demo can show: codes of the embedded layouts, sorted.
QStringList demoModels();
extern const char *const kDefaultDemoModel;

// For an unknown model: says so and lists the known ones on standard error;
// returns the exit code, 2.
int refuseDemoModel(const QString &given);

// Makes this run the demo of that model: its profile and its simulated
// keyboard, with nothing written yet. Call right after the application object
// exists, before anything reads settings, keyboards or audio.
void startDemo(const QString &code);
// Writes the demo's choices into its profile, picks the music, and prints
// what the demo is on standard error and logs it. Call once the instance lock
// is held: a second demo must not overwrite the profile of the one that runs.
// False, said on standard error and in the log, when the choices cannot be
// written (no folder for the profile can be made): the demo would stay dark.
bool beginDemo(const QString &code);

// The track: KYREX_DEMO_TRACK when set, otherwise demo/demo-track.wav beside
// the executable, where the build puts it, or in the package's data folder
// for an installed copy.
QString demoTrackPath();

// The effect the demo starts with for a model: Gurgling Stream when the
// model offers it, else the first effect it offers that can be drawn; 180
// when none.
int demoEffect(const QString &code);
