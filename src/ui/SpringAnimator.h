#pragma once

#include "support/Scheduler.h"

#include <functional>
#include <vector>

namespace kelto {

// A set of values that follow their targets like damped springs (response in seconds, damping
// fraction), stepped in frames on the Scheduler while any of them is still moving.
class SpringAnimator {
public:
    // Frames run on `scheduler`, which outlives the animator.
    SpringAnimator(Scheduler& scheduler, int count, double response, double dampingFraction, double initial);
    ~SpringAnimator();

    void setTargets(const std::vector<double>& targets);
    // Jumps to `values` at rest (no animation).
    void reset(const std::vector<double>& values);
    double value(int index) const { return values_[size_t(index)]; }
    double target(int index) const { return targets_[size_t(index)]; }
    bool isSettled() const;
    // Called after every frame.
    std::function<void()> onFrame;

    static constexpr double kFrameSeconds = 1.0 / 60.0;

private:
    void scheduleFrame();
    void step(double seconds);

    Scheduler& scheduler_;
    double stiffness_;
    double damping_;
    std::vector<double> values_;
    std::vector<double> velocities_;
    std::vector<double> targets_;
    TaskHandle frame_;
};

} // namespace kelto
