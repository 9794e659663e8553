/*
 * Runs a block of fused multiply-adds, supplied by the caller, over a set of lanes and checks bit
 * for bit where every lane ends. RunUnit hands the block the same starts each time and has
 * CheckFmaLanes compare the ends with a table, stopping at the first wrong block. The starts,
 * multiplier, addend and step count together determine that table, so a change to one of them
 * needs new known-good ends.
 */
#include "measure/kernels/vector_fma.h"

#include <bit>
#include <vector>

namespace measure::kernels {
namespace {

// Lane 0 starts at 1.0, lane 64 at 1.5 and lane 127 at 1.9921875, so no two lanes run the same
// chain.
std::vector<double> LaneStarts(std::size_t lanes) {
    std::vector<double> starts(lanes);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        starts[lane] = FmaLaneStart(lane);
    }
    return starts;
}

// The lane count sizes both vectors and must not exceed FmaMaxLanes, since the check reads one
// table entry for each lane without testing the bound. The block gets the starts as const and
// writes only the ends, so the starts last for the kernel's whole life.
class VectorFmaKernel final : public Kernel {
public:
    VectorFmaKernel(FmaBlock block, std::size_t lanes, std::size_t blocksPerUnit,
                    std::string_view part)
        : block_(block),
          blocksPerUnit_(blocksPerUnit),
          part_(part),
          starts_(LaneStarts(lanes)),
          ends_(lanes) {}

    // The operations are worked out before the loop, for the whole unit: 10 blocks over 16 lanes
    // make 2 × 10 × 65536 × 16 = 20971520 flops. A unit that stops at a wrong block reports that
    // same count.
    UnitResult RunUnit() override {
        // Two flops to a fused multiply-add, as the processor's peak counts them.
        const std::uint64_t operations = 2 * blocksPerUnit_ * FmaBlockSteps * ends_.size();
        for (std::size_t block = 0; block < blocksPerUnit_; ++block) {
            // Each block begins again from the starts, not from the last block's ends, so one
            // table serves any number of blocks.
            block_(starts_.data(), ends_.data(), FmaMultiplier, FmaAddend, FmaBlockSteps);
            if (auto mismatch = CheckFmaLanes(ends_, part_)) {
                return {.operations = operations, .mismatch = mismatch};
            }
        }
        return {.operations = operations};
    }

private:
    FmaBlock block_;
    std::size_t blocksPerUnit_;
    // Only a view: the characters of the name must outlive the kernel.
    std::string_view part_;
    std::vector<double> starts_;
    std::vector<double> ends_;
};

}  // namespace

// Lanes are compared in ascending order, so the lowest wrong one is reported, with its index as
// the word. An empty span has no mismatch.
std::optional<Mismatch> CheckFmaLanes(std::span<const double> ends, std::string_view part) {
    for (std::size_t lane = 0; lane < ends.size(); ++lane) {
        // Compared as integers because the ends must match to the last bit: == on doubles would
        // take -0.0 for 0.0. Lane 0, which starts at 1.0, must end at 0x40E0B718EAE221F7, about
        // 34232.8.
        const auto actual = std::bit_cast<std::uint64_t>(ends[lane]);
        if (actual != FmaKnownGoodEnds[lane]) {
            return Mismatch{
                .part = part, .word = lane, .expected = FmaKnownGoodEnds[lane], .actual = actual};
        }
    }
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeVectorFmaKernel(FmaBlock block, std::size_t lanes,
                                            std::size_t blocksPerUnit, std::string_view part) {
    return std::make_unique<VectorFmaKernel>(block, lanes, blocksPerUnit, part);
}

// Derived by the tests through the C library's scalar fma, one lane at a
// time, not by the vector units that they check.
const std::array<std::uint64_t, FmaMaxLanes> FmaKnownGoodEnds{
    0x40E0B718EAE221F7, 0x40E0B71AAC296F9A, 0x40E0B71C6D70BD6E, 0x40E0B71E2EB80B9C,
    0x40E0B71FEFFF595C, 0x40E0B721B146A747, 0x40E0B723728DF542, 0x40E0B72533D5433C,
    0x40E0B726F51C9124, 0x40E0B728B663DF38, 0x40E0B72A77AB2D19, 0x40E0B72C38F27AC3,
    0x40E0B72DFA39C8E0, 0x40E0B72FBB8116F2, 0x40E0B7317CC86521, 0x40E0B7333E0FB2B1,
    0x40E0B734FF5700E5, 0x40E0B736C09E4EA2, 0x40E0B73881E59CC4, 0x40E0B73A432CEA6C,
    0x40E0B73C0474387C, 0x40E0B73DC5BB8674, 0x40E0B73F8702D45F, 0x40E0B741484A225A,
    0x40E0B7430991704D, 0x40E0B744CAD8BE2A, 0x40E0B7468C200C1A, 0x40E0B7484D675A25,
    0x40E0B74A0EAEA809, 0x40E0B74BCFF5F633, 0x40E0B74D913D43F8, 0x40E0B74F5284923A,
    0x40E0B75113CBDFE2, 0x40E0B752D5132DE6, 0x40E0B754965A7BC7, 0x40E0B75657A1C9E6,
    0x40E0B75818E917B7, 0x40E0B759DA3065B6, 0x40E0B75B9B77B367, 0x40E0B75D5CBF01A6,
    0x40E0B75F1E064F73, 0x40E0B760DF4D9D74, 0x40E0B762A094EB79, 0x40E0B76461DC393B,
    0x40E0B7662323879E, 0x40E0B767E46AD524, 0x40E0B769A5B22327, 0x40E0B76B66F970DF,
    0x40E0B76D2840BF2E, 0x40E0B76EE9880D40, 0x40E0B770AACF5B1D, 0x40E0B7726C16A906,
    0x40E0B7742D5DF6F3, 0x40E0B775EEA5451D, 0x40E0B777AFEC92EE, 0x40E0B7797133E082,
    0x40E0B77B327B2E49, 0x40E0B77CF3C27CA6, 0x40E0B77EB509CAAD, 0x40E0B78076511897,
    0x40E0B782379866DE, 0x40E0B783F8DFB46F, 0x40E0B785BA27026C, 0x40E0B7877B6E5086,
    0x40E0B7893CB59E31, 0x40E0B78AFDFCEC68, 0x40E0B78CBF443A1E, 0x40E0B78E808B87FC,
    0x40E0B79041D2D67D, 0x40E0B792031A2408, 0x40E0B793C46171E5, 0x40E0B79585A8C002,
    0x40E0B79746F00DB0, 0x40E0B79908375BE6, 0x40E0B79AC97EA9B7, 0x40E0B79C8AC5F7B7,
    0x40E0B79E4C0D4540, 0x40E0B7A00D5493F9, 0x40E0B7A1CE9BE187, 0x40E0B7A38FE32F3D,
    0x40E0B7A5512A7D62, 0x40E0B7A71271CB6C, 0x40E0B7A8D3B9198F, 0x40E0B7AA9500676D,
    0x40E0B7AC5647B53D, 0x40E0B7AE178F0321, 0x40E0B7AFD8D6510B, 0x40E0B7B19A1D9F29,
    0x40E0B7B35B64ECE4, 0x40E0B7B51CAC3B31, 0x40E0B7B6DDF388F3, 0x40E0B7B89F3AD6EC,
    0x40E0B7BA608224C2, 0x40E0B7BC21C97319, 0x40E0B7BDE310C0D6, 0x40E0B7BFA4580EB7,
    0x40E0B7C1659F5C82, 0x40E0B7C326E6AADF, 0x40E0B7C4E82DF8BA, 0x40E0B7C6A97546A8,
    0x40E0B7C86ABC9482, 0x40E0B7CA2C03E27B, 0x40E0B7CBED4B307D, 0x40E0B7CDAE927E77,
    0x40E0B7CF6FD9CC25, 0x40E0B7D131211A3F, 0x40E0B7D2F268680B, 0x40E0B7D4B3AFB62D,
    0x40E0B7D674F7042F, 0x40E0B7D8363E5201, 0x40E0B7D9F785A052, 0x40E0B7DBB8CCEE28,
    0x40E0B7DD7A143BAB, 0x40E0B7DF3B5B89D0, 0x40E0B7E0FCA2D7BC, 0x40E0B7E2BDEA25D8,
    0x40E0B7E47F3173A9, 0x40E0B7E64078C169, 0x40E0B7E801C00F9A, 0x40E0B7E9C3075D99,
    0x40E0B7EB844EAB1E, 0x40E0B7ED4595F9A0, 0x40E0B7EF06DD475C, 0x40E0B7F0C824953F,
    0x40E0B7F2896BE38D, 0x40E0B7F44AB33105, 0x40E0B7F60BFA7F04, 0x40E0B7F7CD41CD01,
};

}  // namespace measure::kernels
