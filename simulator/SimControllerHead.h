#pragma once
// The virtual controller's head as the simulated cameras read it, so the
// cameras render the model eye where the positioner has put the head. Both
// use the same axes: x to the picture's right, y up, z away from the eye,
// millimetres.
#include "SimCameras.h"
#include "SimController.h"

namespace kx::sim {

class ControllerHead final : public IHeadPosition {
public:
    explicit ControllerHead(const SimController& controller)
        : controller_(controller)
    {
    }
    THead Posicao() const override
    {
        const HeadState s = controller_.State();
        return {s.xMm, s.yMm, s.zMm};
    }

private:
    const SimController& controller_;
};

} // namespace kx::sim
