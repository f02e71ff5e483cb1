#include "app/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initAll()
{
    Q_INIT_RESOURCE(resources); // tray image
    Q_INIT_RESOURCE(layouts);   // keyboard layout files
    Q_INIT_RESOURCE(page);      // the configuration page
    Q_INIT_RESOURCE(translations); // English texts of the tray and the notice
}

void initKyrexResources() { initAll(); }
