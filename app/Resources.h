#pragma once

// Registers the embedded resources (images, layout files, the web page). They
// live in the static core library, whose resource object the linker would drop
// unless something refers to it; main and the test main call this first.
void initKyrexResources();
