#include "measure/kernels/avx512.h"

#include "measure/kernels/fma_blocks.h"
#include "measure/kernels/vector_fma.h"
#include "sys/translation.h"

namespace measure::kernels {
namespace {

// About 50 ms on a 3.5 GHz Zen 5, like a run of the x87 workload.
constexpr std::size_t BlocksPerUnit = 320;

}  // namespace

std::optional<std::string> WhyAvx512Unavailable(const sys::CpuFeatures& features) {
    if (!features.Has(sys::CpuFeature::Avx512F)) {
        return _("this processor has no AVX-512");
    }
    if (!features.Has(sys::CpuFeature::Avx512State)) {
        return _("the operating system does not save the AVX-512 registers");
    }
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeAvx512Kernel(const sys::CpuFeatures&) {
    return MakeVectorFmaKernel(Avx512FmaBlock, Avx512FmaLanes, BlocksPerUnit, "avx512");
}

}  // namespace measure::kernels
