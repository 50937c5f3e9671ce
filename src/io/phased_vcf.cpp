#include "io/phased_vcf.h"

#include "core/errors.h"

int64_t writePhaseToVCF(const std::string&, const std::string&, const std::string&, int64_t,
                        const std::string&, const std::string&) {
    stopRun("phased VCF writing: not implemented yet");
}
