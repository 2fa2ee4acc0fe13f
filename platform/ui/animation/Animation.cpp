/*
 * Turns a clock time into layer property values in stages: clock time becomes active time, then
 * time within one cycle, then a fraction, which picks the value written to the presentation layer.
 * Each stage passes nullopt on, so an animation that shows nothing at that time leaves the
 * presentation untouched. Basic and keyframe animations use the timed fraction, springs replace it
 * with a physical motion, and groups turn it back into seconds for their children. Applying
 * changes no animation state; start and stop are reported separately through two one-way flags.
 */
#include "platform/ui/animation/Animation.h"

#include "platform/ui/view/Layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {
constexpr double kDefaultDuration = 0.25;

double bezier(double p1, double p2, double t)
{
    double u = 1 - t;
    // The (1 - t)^3 term is absent because the curve starts at 0; the last term has weight 1
    // because it ends at 1.
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}
} // namespace

// Only the x values are clamped, which the search in evaluate() relies on; y values outside [0, 1]
// are kept, so a curve may overshoot.
MediaTimingFunction::MediaTimingFunction(double c1x, double c1y, double c2x, double c2y)
    : c1x_(std::clamp(c1x, 0.0, 1.0)), c1y_(c1y), c2x_(std::clamp(c2x, 0.0, 1.0)), c2y_(c2y)
{
}

double MediaTimingFunction::evaluate(double x) const
{
    x = std::clamp(x, 0.0, 1.0);
    if (x == 0 || x == 1)
        return x;
    // x(t) is monotonic for control x values in [0, 1]; bisection finds t to well below a pixel.
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        double value = bezier(c1x_, c2x_, t);
        if (std::fabs(value - x) < 1e-12)
            break;
        (value < x ? lo : hi) = t;
    }
    // The t that matched x on the time axis gives the progress on the y axis.
    return bezier(c1y_, c2y_, t);
}

double Animation::cycleDuration() const
{
    return duration_ > 0 && std::isfinite(duration_) ? duration_ : kDefaultDuration;
}

double Animation::activeDuration() const
{
    // A repeat duration wins over the repeat count. Otherwise 0.5 s cycles with autoreverse and a
    // count of 1.5 run 0.5 * 2 * 1.5 = 1.5 s.
    if (repeatDuration_ > 0)
        return repeatDuration_;
    double cycles = repeatCount_ > 0 ? repeatCount_ : 1;
    return cycleDuration() * (autoreverses_ ? 2 : 1) * cycles;
}

double Animation::endTime() const
{
    if (speed_ <= 0)
        return std::numeric_limits<double>::infinity();
    // Solves the local time formula for the moment it reaches the active duration: begin 10,
    // duration 2, offset 0.5 and speed 2 give 10 + 1.5 / 2 = 10.75.
    return beginTime_ + (activeDuration() - timeOffset_) / speed_;
}

std::optional<double> Animation::activeTimeAt(double now) const
{
    double local = (now - beginTime_) * speed_ + timeOffset_;
    if (local < 0) {
        if (fillMode_ == FillMode::Backwards || fillMode_ == FillMode::Both)
            return 0.0;
        return std::nullopt;
    }
    double active = activeDuration();
    // The end itself counts as over, so without a forward fill nothing shows at exactly that
    // instant.
    if (local >= active) {
        if (fillMode_ == FillMode::Forwards || fillMode_ == FillMode::Both)
            return active;
        return std::nullopt;
    }
    return local;
}

std::optional<double> Animation::cycleTimeAt(double now) const
{
    std::optional<double> active = activeTimeAt(now);
    if (!active)
        return std::nullopt;
    double d = cycleDuration();
    double period = autoreverses_ ? 2 * d : d;
    double within = std::fmod(*active, period);
    // The very end of the active time is the end of a period, not the start of the next.
    if (within == 0 && *active > 0)
        within = period;
    // The second half of an autoreversing period runs backwards: with d = 1, an active time of
    // 1.25 gives 2 - 1.25 = 0.75, and the very end gives 0.
    return within > d ? period - within : within;
}

std::optional<double> Animation::progressAt(double now) const
{
    std::optional<double> t = cycleTimeAt(now);
    if (!t)
        return std::nullopt;
    double fraction = std::clamp(*t / cycleDuration(), 0.0, 1.0);
    return timingFunction_ ? timingFunction_->evaluate(fraction) : fraction;
}

void Animation::notifyStarted()
{
    if (started_)
        return;
    started_ = true;
    if (auto d = delegate())
        d->animationDidStart(*this);
}

void Animation::notifyStopped(bool finished)
{
    if (stopped_)
        return;
    // Set before the callbacks run, so a callback that stops the animation again returns early and
    // nobody is told twice.
    stopped_ = true;
    if (auto d = delegate())
        d->animationDidStop(*this, finished);
    // Moved out first: the completion may drop the last reference to this animation.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion)
        completion(finished);
}

void BasicAnimation::apply(Layer& presentation, const Layer& model, double now) const
{
    std::optional<double> fraction = fractionAt(now);
    if (!fraction)
        return;
    // Read from the model, not the presentation, so what other animations have already drawn does
    // not shift the end points.
    std::optional<AnimatableValue> current = model.valueForKeyPath(keyPath());
    if (!current)
        return;
    AnimatableValue from = from_.value_or(*current);
    AnimatableValue to = *current;
    if (to_)
        to = *to_;
    else if (by_)
        to = add(from, *by_).value_or(*current);
    presentation.setValueForKeyPath(keyPath(), interpolate(from, to, *fraction));
}

void SpringAnimation::configureForDampingRatio(double dampingRatio, double duration, double initialVelocity)
{
    double ratio = std::clamp(dampingRatio, 0.05, 10.0);
    double d = duration > 0 ? duration : 0.25;
    // Natural frequency that brings the motion within 0.1 % of rest after `d` seconds: the decay
    // envelope is e^(-ratio*w*t) below critical damping and (1 + w*t)e^(-w*t) at or above it.
    double omega = ratio < 1 ? 6.91 / (ratio * d) : 9.23 / d;
    mass_ = 1;
    // With mass 1 these two make fractionAtTime() compute back the requested ratio. Ratio 0.5 over
    // 0.5 s gives omega 27.64, stiffness about 764 and damping 27.64.
    stiffness_ = omega * omega;
    damping_ = 2 * ratio * omega;
    initialVelocity_ = initialVelocity;
    setDuration(d);
}

double SpringAnimation::fractionAtTime(double t) const
{
    if (t <= 0)
        return 0;
    double m = mass_ > 0 ? mass_ : 1;
    double k = stiffness_ > 0 ? stiffness_ : 100;
    double c = std::max(0.0, damping_);
    double omega = std::sqrt(k / m);
    double zeta = c / (2 * std::sqrt(k * m));
    double v0 = initialVelocity_;
    double remaining;
    // All three branches solve the same motion: `remaining` starts at 1 and first changes at a
    // rate of -v0. The narrow band around 1 has its own formula because omegaD and r2 - r1
    // approach zero there and are divisors in the others.
    if (zeta < 1 - 1e-9) {
        double omegaD = omega * std::sqrt(1 - zeta * zeta);
        remaining = std::exp(-zeta * omega * t) *
                    (std::cos(omegaD * t) + (zeta * omega - v0) / omegaD * std::sin(omegaD * t));
    } else if (zeta <= 1 + 1e-9) {
        remaining = std::exp(-omega * t) * (1 + (omega - v0) * t);
    } else {
        double root = omega * std::sqrt(zeta * zeta - 1);
        double r1 = -zeta * omega + root, r2 = -zeta * omega - root;
        double c2 = (-v0 - r1) / (r2 - r1);
        remaining = (1 - c2) * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    return 1 - remaining;
}

double SpringAnimation::settlingDuration() const
{
    // Walk forward until the motion stays within 0.1 % of rest for a tenth of a second.
    const double step = 1.0 / 240;
    double settledSince = -1;
    for (double t = 0; t < 60; t += step) {
        // One close sample is not enough, since a bouncing spring also passes through the rest
        // position at speed; leaving the band restarts the wait.
        if (std::fabs(1 - fractionAtTime(t)) < 1e-3) {
            if (settledSince < 0)
                settledSince = t;
            else if (t - settledSince >= 0.1)
                return settledSince;
        } else {
            settledSince = -1;
        }
    }
    return 60;
}

std::optional<double> SpringAnimation::fractionAt(double now) const
{
    // Takes seconds rather than progressAt(), so a timing function has no effect on a spring.
    std::optional<double> t = cycleTimeAt(now);
    if (!t)
        return std::nullopt;
    // The last instant shows the rest position, so a spring always ends where it was sent.
    if (*t >= cycleDuration())
        return 1.0;
    return fractionAtTime(*t);
}

void KeyframeAnimation::apply(Layer& presentation, const Layer&, double now) const
{
    std::optional<double> progress = progressAt(now);
    if (!progress || values_.empty())
        return;
    const size_t n = values_.size();
    if (n == 1) {
        presentation.setValueForKeyPath(keyPath(), values_[0]);
        return;
    }
    std::vector<double> times = keyTimes_;
    // Key times that do not match the values in number are ignored as a whole; five values then
    // sit at 0, 0.25, 0.5, 0.75 and 1.
    if (times.size() != n) {
        times.resize(n);
        for (size_t i = 0; i < n; ++i)
            times[i] = double(i) / double(n - 1);
    }
    double p = *progress;
    size_t segment = 0;
    // Stops at the last interval so that segment + 1 stays a valid index. With times 0, 0.25, 1
    // and p = 0.4 this picks segment 1, and local becomes 0.15 / 0.75 = 0.2.
    while (segment + 2 < n && p >= times[segment + 1])
        ++segment;
    double t0 = times[segment], t1 = times[segment + 1];
    double local = t1 > t0 ? std::clamp((p - t0) / (t1 - t0), 0.0, 1.0) : 1.0;
    if (discrete_) {
        presentation.setValueForKeyPath(keyPath(), values_[p >= t1 ? segment + 1 : segment]);
        return;
    }
    // Intervals beyond the end of the curve list run linearly.
    if (segment < functions_.size())
        local = functions_[segment].evaluate(local);
    presentation.setValueForKeyPath(keyPath(), interpolate(values_[segment], values_[segment + 1], local));
}

std::shared_ptr<Animation> AnimationGroup::clone() const
{
    // The copy constructor shares the children, so each is replaced by its own clone; otherwise
    // both groups would change the same child objects.
    auto copy = std::make_shared<AnimationGroup>(*this);
    for (auto& child : copy->animations_)
        child = child->clone();
    return copy;
}

void AnimationGroup::apply(Layer& presentation, const Layer& model, double now) const
{
    std::optional<double> progress = progressAt(now);
    if (!progress)
        return;
    // Children live on the group's timeline: their begin times count from the group's start.
    double local = *progress * cycleDuration();
    // Children apply in list order, so a later one overwrites an earlier one on the same key path.
    for (const auto& child : animations_)
        child->apply(presentation, model, local);
}

} // namespace platform
