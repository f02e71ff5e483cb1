#include "app/Desktop.h"

// A Windows session always has a desktop to draw on.
void chooseGuiPlatform() {}
