#include "measure/kernels/avx2.h"

#include "measure/kernels/fma_blocks.h"
#include "measure/kernels/vector_fma.h"
#include "sys/translation.h"

namespace measure::kernels {
namespace {

// About 50 ms on a 3.5 GHz Zen 5, like a run of the x87 workload.
constexpr std::size_t BlocksPerUnit = 448;

}  // namespace

std::optional<std::string> WhyAvx2Unavailable(const sys::CpuFeatures& features) {
    if (features.Has(sys::CpuFeature::Avx2) && features.Has(sys::CpuFeature::Fma)) {
        return std::nullopt;
    }
    return _("this processor has no AVX2 with FMA");
}

std::unique_ptr<Kernel> MakeAvx2Kernel(const sys::CpuFeatures&) {
    return MakeVectorFmaKernel(Avx2FmaBlock, Avx2FmaLanes, BlocksPerUnit, "avx2");
}

}  // namespace measure::kernels
