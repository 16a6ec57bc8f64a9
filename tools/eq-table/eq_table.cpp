// Prints the equaliser's identity and its parameter table with value texts.
#include <cstdio>

#include "../../src/VeltMasteringEQ.cpp"

int main() {
    VeltMasteringEQ eq;
    std::printf("%s by %s, id 0x%08X, version %d, %d in / %d out, %d parameters\n\n", eq.name, eq.vendor,
                static_cast<unsigned>(eq.uniqueId), eq.version, eq.numInputs, eq.numOutputs, eq.paramCount());
    // Indexed by each parameter's kind, so the order is fixed: 0 prints "float", 3 prints
    // "choice", and a new kind needs an entry here.
    static const char* kKind[] = {"float", "int", "bool", "choice"};
    // The widths repeat those of the row format below; change both together. A longer text is not
    // cut but shifts its row.
    std::printf("%-5s %-8s %-12s %-6s %-5s %8s %8s  %s\n", "index", "id", "name", "kind", "unit", "min", "max",
                "default text");
    for (int i = 0; i < eq.paramCount(); ++i) {
        const zel::Param& p = eq.params[static_cast<size_t>(i)];
        std::printf("%-5d %-8s %-12s %-6s %-5s %8g %8g  %s\n", i, p.id.c_str(), p.name.c_str(), kKind[p.kind],
                    p.unit.c_str(), p.min, p.max, eq.displayText(i).c_str());
    }
    return 0;
}
