// Aneuploid chromosomes of the simulated gametes: losses and gains of
// meiosis I and II, their reads and their truth.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim_genome.h"
#include "sim_settings.h"
#include "sim_write.h"

enum AneuploidKind : uint8_t { euploid = 0, kindLoss, kindGainMI, kindGainMII };
const char* aneuploidKindName(uint8_t kind);

// The 1-based position that stands for the centromere: the middle.
int64_t simCentromere(int64_t length);

// Chooses the aneuploid (cell, chromosome) pairs of the model's chromosome
// from a stream of their own (a doublet cell stays as it is) and draws the
// second copy of every gain. Leaves the model untouched at rate 0.
void plantAneuploidy(const SimSettings& settings, ChromModel& model);

// Read numbers: cell c's reads of its first copy are c x readsPerCell + j, as
// without aneuploidy; the k-th gained cell's second copy follows all of them
// at cells x readsPerCell + k x readsPerCell + j.
uint64_t readIdCount(const ChromModel& model, const SimSettings& settings);
size_t cellOfRead(const ChromModel& model, uint64_t id);
// False for the reads of a lost chromosome.
bool readKept(const ChromModel& model, uint64_t id);
// The copy a read comes from (the second gamete of a doublet aside).
const CellMosaic& gameteOfRead(const ChromModel& model, uint64_t id);

void openAneuploidyOutputs(SimOutputs& out, const SimSettings& settings);
void writeAneuploidyTruth(SimOutputs& out, const ChromModel& model, const std::vector<std::string>& cellBarcodes);
void closeAneuploidyOutputs(SimOutputs& out);
