#pragma once

// The display engine's gain ("Db", a negative one counts as 0) and palette
// ("ColorTyp") as the page last gave them, kept in data.ini as
// "AudioParam/DB" and "AudioParam/Colortyp" and given to the engine again at
// the next start.

#include <QString>

class PacketEngine;

void setEngineGain(PacketEngine &engine, const QString &text);
void setEngineColourScheme(PacketEngine &engine, const QString &text);
// A palette number without a palette would leave the picture black, so it
// is not brought back.
void restoreEngineSettings(PacketEngine &engine);
