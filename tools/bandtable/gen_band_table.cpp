// gen_band_table OUTFILE: writes the peaking-band table (src/BandTable.inc).
#include <cstdio>
#include <exception>
#include <fstream>

#include "BandDesign.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTFILE\n", argv[0]);
        return 2;
    }
    try {
        // Built before the stream opens, because trunc empties OUTFILE: an exception here leaves
        // an existing table as it was.
        const std::string text = bandtable::tableText();
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        // Tested after close, so one check covers a failed open, write or final flush; the stream
        // keeps its error state.
        if (!out) {
            std::fprintf(stderr, "gen_band_table: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_band_table: %s\n", e.what());
        return 1;
    }
    return 0;
}
