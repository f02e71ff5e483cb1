#include "app/Resources.h"

#include <QtGlobal>

static void initResourcesOutsideNamespace() { Q_INIT_RESOURCE(resources); }

void initKyrexResources() { initResourcesOutsideNamespace(); }
