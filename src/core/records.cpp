/*
 * Writes a genotype one below its enum value: gREF (1) gives "0".
 */
#include "core/records.h"

const char* genotypeText(Genotype g) {
    switch (g) {
        case gREF: return "0";
        case gALT: return "1";
        default: return "-1";
    }
}
