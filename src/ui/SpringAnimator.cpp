/*
 * Moves a set of values toward their targets as damped springs. setTargets() starts a chain of
 * frames: each one steps the springs by a fixed kFrameSeconds, then either snaps the values to
 * their targets and ends the chain or posts the next frame, and calls onFrame last.
 * scheduleFrame() keeps at most one frame pending, and reset() cancels it.
 */
#include "ui/SpringAnimator.h"

#include <cmath>
#include <numbers>

namespace kelto {

// The springs have unit mass, so a damping fraction of 1 is critical damping. A response of 0.5 s
// with fraction 1 gives a stiffness of about 157.9 and a damping of about 25.1.
SpringAnimator::SpringAnimator(Scheduler& scheduler, int count, double response, double dampingFraction, double initial)
    : scheduler_(scheduler), stiffness_(std::pow(2 * std::numbers::pi / response, 2)),
      damping_(4 * std::numbers::pi * dampingFraction / response), values_(size_t(count), initial),
      velocities_(size_t(count), 0.0), targets_(size_t(count), initial)
{
}

SpringAnimator::~SpringAnimator() { frame_.cancel(); }

void SpringAnimator::setTargets(const std::vector<double>& targets)
{
    // Surplus entries are ignored and missing ones keep their old target. Velocities are left
    // alone, so a change of target in mid-motion carries on without a jolt.
    for (size_t i = 0; i < targets_.size() && i < targets.size(); ++i)
        targets_[i] = targets[i];
    if (!isSettled())
        scheduleFrame();
}

void SpringAnimator::reset(const std::vector<double>& values)
{
    frame_.cancel();
    for (size_t i = 0; i < values_.size() && i < values.size(); ++i) {
        values_[i] = targets_[i] = values[i];
        velocities_[i] = 0;
    }
}

bool SpringAnimator::isSettled() const
{
    for (size_t i = 0; i < values_.size(); ++i)
        if (std::abs(values_[i] - targets_[i]) > 0.01 || std::abs(velocities_[i]) > 0.01)
            return false;
    return true;
}

void SpringAnimator::scheduleFrame()
{
    if (frame_.isPending())
        return;
    // No context: the animator is not a QObject, and its destructor cancels the pending frame.
    frame_ = scheduler_.postAfter(nullptr, kFrameSeconds, [this] {
        step(kFrameSeconds);
        if (isSettled())
            values_ = targets_;
        else
            scheduleFrame();
        if (onFrame)
            onFrame();
    });
}

void SpringAnimator::step(double seconds)
{
    // Semi-implicit Euler in small sub-steps stays stable for stiff, short-response springs.
    constexpr int kSubsteps = 8;
    const double dt = seconds / kSubsteps;
    for (int s = 0; s < kSubsteps; ++s)
        for (size_t i = 0; i < values_.size(); ++i) {
            const double force = -stiffness_ * (values_[i] - targets_[i]) - damping_ * velocities_[i];
            // The velocity is updated first and the position uses the new one; swapping the two
            // lines would make this explicit Euler, which is less stable.
            velocities_[i] += force * dt;
            values_[i] += velocities_[i] * dt;
        }
    for (size_t i = 0; i < values_.size(); ++i)
        if (std::abs(values_[i] - targets_[i]) <= 0.01 && std::abs(velocities_[i]) <= 0.01)
            velocities_[i] = 0;
}

} // namespace kelto
