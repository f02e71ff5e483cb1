// Writes the demo track (audio/DemoTrack.h) and its terms next to the program
// at build time: make_demo_track <track.wav>; the terms go to <track>.txt.
#include "audio/DemoTrack.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <track.wav>\n", argv[0]);
        return 2;
    }
    const std::string track = argv[1];
    if (!DemoTrack::writeWav(track)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], track.c_str());
        return 1;
    }
    const std::string terms = track.substr(0, track.rfind('.')) + ".txt";
    std::ofstream(terms) << DemoTrack::licenceText() << "\n";
    return 0;
}
