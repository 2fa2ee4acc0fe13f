#pragma once
// Layer animations: a property of a layer moves from one value to another over time, while the
// layer's own (model) value stays what the code set. What is drawn at a time t is the model with
// every running animation applied (Layer::presentationLayer).
//
// Time is the clock's monotonic reading (Clock::current().monotonicSeconds()), so a test on a
// ManualClock steps an animation by advancing the clock. An animation's local time is
//   (now - beginTime) * speed + timeOffset;
// one cycle lasts `duration` (twice that with `autoreverses`), and cycles repeat `repeatCount` times
// (or for `repeatDuration` seconds). Before its begin and after its end an animation shows nothing
// unless its fill mode holds the first or last value.
//
// Life cycle of an animation added to a layer (Layer::addAnimation copies it):
//   1. Waiting (begin time ahead)  2. Running  3. Ended: delegate told animationDidStop(finished=true)
//   and, when removedOnCompletion, taken off the layer. Removing it earlier tells the delegate
//   finished=false.
//
// Thread: main thread, like the layers they run on.

#include "platform/ui/animation/AnimatableValue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Layer;

// A timing curve: a cubic Bézier from (0, 0) to (1, 1) through two control points, mapping elapsed
// fraction to progress.
class MediaTimingFunction {
public:
    MediaTimingFunction(double c1x, double c1y, double c2x, double c2y);
    static MediaTimingFunction linear() { return {0, 0, 1, 1}; }
    static MediaTimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static MediaTimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static MediaTimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    // The curve an animation without its own timing function uses in view animation blocks.
    static MediaTimingFunction defaultCurve() { return {0.25, 0.1, 0.25, 1}; }

    // Progress for elapsed fraction `x` (clamped to [0, 1]).
    double evaluate(double x) const;

private:
    double c1x_, c1y_, c2x_, c2y_;
};

enum class FillMode { Removed, Forwards, Backwards, Both };

class Animation;

// Told when an animation starts and stops. Held weakly.
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(const Animation&) {}
    virtual void animationDidStop(const Animation&, bool /*finished*/) {}
};

class Animation {
public:
    virtual ~Animation() = default;
    // A copy with the same settings (what Layer::addAnimation stores).
    virtual std::shared_ptr<Animation> clone() const = 0;

    // Duration of one cycle in seconds; 0 means the default 0.25.
    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    // In clock seconds; 0 means "when added to a layer".
    double beginTime() const { return beginTime_; }
    void setBeginTime(double time) { beginTime_ = time; }
    double timeOffset() const { return timeOffset_; }
    void setTimeOffset(double offset) { timeOffset_ = offset; }
    double speed() const { return speed_; }
    void setSpeed(double speed) { speed_ = speed; }
    // Number of cycles (fractions allowed; infinity repeats for ever); 0 means one.
    double repeatCount() const { return repeatCount_; }
    void setRepeatCount(double count) { repeatCount_ = count; }
    double repeatDuration() const { return repeatDuration_; }
    void setRepeatDuration(double seconds) { repeatDuration_ = seconds; }
    bool autoreverses() const { return autoreverses_; }
    void setAutoreverses(bool autoreverses) { autoreverses_ = autoreverses; }
    FillMode fillMode() const { return fillMode_; }
    void setFillMode(FillMode mode) { fillMode_ = mode; }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool removed) { removedOnCompletion_ = removed; }
    const std::optional<MediaTimingFunction>& timingFunction() const { return timingFunction_; }
    void setTimingFunction(std::optional<MediaTimingFunction> function) { timingFunction_ = function; }

    std::shared_ptr<AnimationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AnimationDelegate>& delegate) { delegate_ = delegate; }
    // Called once when the animation stops, after the delegate, with whether it ran to its end.
    void setCompletion(std::function<void(bool finished)> completion) { completion_ = std::move(completion); }

    // The effective cycle duration (the default for 0).
    double cycleDuration() const;
    // How long the animation runs from its begin: infinity when it repeats for ever.
    double activeDuration() const;
    // The clock time at which it ends (infinity when it repeats for ever or its speed is not positive).
    double endTime() const;
    // Progress through the current cycle at clock time `now`, timing function applied (before it:
    // for springs, the raw elapsed time is used instead); nullopt when the animation shows nothing
    // at that time.
    std::optional<double> progressAt(double now) const;
    // Local seconds elapsed in the current cycle at `now`, for animations that run on physics.
    std::optional<double> cycleTimeAt(double now) const;

    // Changes `presentation` (a copy of the model layer) as this animation shows it at `now`.
    virtual void apply(Layer& presentation, const Layer& model, double now) const = 0;

    // Used by Layer and the animation driver.
    void notifyStarted();
    void notifyStopped(bool finished);
    bool hasStarted() const { return started_; }
    bool hasStopped() const { return stopped_; }

protected:
    Animation() = default;
    Animation(const Animation&) = default;

private:
    // Local time at `now`, clamped into the active range when a fill mode holds it; nullopt otherwise.
    std::optional<double> activeTimeAt(double now) const;

    double duration_ = 0;
    double beginTime_ = 0;
    double timeOffset_ = 0;
    double speed_ = 1;
    double repeatCount_ = 0;
    double repeatDuration_ = 0;
    bool autoreverses_ = false;
    FillMode fillMode_ = FillMode::Removed;
    bool removedOnCompletion_ = true;
    std::optional<MediaTimingFunction> timingFunction_;
    std::weak_ptr<AnimationDelegate> delegate_;
    std::function<void(bool)> completion_;
    bool started_ = false;
    bool stopped_ = false;
};

// Moves one property, named by its key path ("opacity", "position", "transform.scale", ...; see
// Layer::valueForKeyPath).
class PropertyAnimation : public Animation {
public:
    const std::string& keyPath() const { return keyPath_; }
    void setKeyPath(std::string keyPath) { keyPath_ = std::move(keyPath); }

protected:
    explicit PropertyAnimation(std::string keyPath) : keyPath_(std::move(keyPath)) {}
    PropertyAnimation(const PropertyAnimation&) = default;

private:
    std::string keyPath_;
};

// From a value to a value. A missing `from` is the model's value; a missing `to` is `from + by`
// when `by` is given, otherwise the model's value.
class BasicAnimation : public PropertyAnimation {
public:
    explicit BasicAnimation(std::string keyPath) : PropertyAnimation(std::move(keyPath)) {}
    std::shared_ptr<Animation> clone() const override { return std::make_shared<BasicAnimation>(*this); }

    const std::optional<AnimatableValue>& fromValue() const { return from_; }
    void setFromValue(std::optional<AnimatableValue> v) { from_ = std::move(v); }
    const std::optional<AnimatableValue>& toValue() const { return to_; }
    void setToValue(std::optional<AnimatableValue> v) { to_ = std::move(v); }
    const std::optional<AnimatableValue>& byValue() const { return by_; }
    void setByValue(std::optional<AnimatableValue> v) { by_ = std::move(v); }

    void apply(Layer& presentation, const Layer& model, double now) const override;

protected:
    // The fraction of the way from `from` to `to` at `now`, or nullopt when nothing shows.
    virtual std::optional<double> fractionAt(double now) const { return progressAt(now); }

private:
    std::optional<AnimatableValue> from_, to_, by_;
};

// A damped spring from `from` to `to`: the fraction follows the motion of a mass on a spring released
// with `initialVelocity` (in distances per second) rather than a timing curve. The duration is set
// by the caller; settlingDuration() says how long the motion takes to come within 0.1 % of rest.
class SpringAnimation : public BasicAnimation {
public:
    explicit SpringAnimation(std::string keyPath) : BasicAnimation(std::move(keyPath)) {}
    std::shared_ptr<Animation> clone() const override { return std::make_shared<SpringAnimation>(*this); }

    double mass() const { return mass_; }
    void setMass(double mass) { mass_ = mass; }
    double stiffness() const { return stiffness_; }
    void setStiffness(double stiffness) { stiffness_ = stiffness; }
    double damping() const { return damping_; }
    void setDamping(double damping) { damping_ = damping; }
    double initialVelocity() const { return initialVelocity_; }
    void setInitialVelocity(double velocity) { initialVelocity_ = velocity; }
    // Chooses stiffness and damping for a motion with `dampingRatio` (1: no overshoot) that settles in
    // about `duration` seconds, the way view animation blocks describe springs.
    void configureForDampingRatio(double dampingRatio, double duration, double initialVelocity);

    double settlingDuration() const;
    // Fraction of the distance covered `t` seconds after release.
    double fractionAtTime(double t) const;

protected:
    std::optional<double> fractionAt(double now) const override;

private:
    double mass_ = 1;
    double stiffness_ = 100;
    double damping_ = 10;
    double initialVelocity_ = 0;
};

// Through a list of values at key times (fractions of the duration; evenly spread when not given).
// With `discrete`, each value holds until the next key time.
class KeyframeAnimation : public PropertyAnimation {
public:
    explicit KeyframeAnimation(std::string keyPath) : PropertyAnimation(std::move(keyPath)) {}
    std::shared_ptr<Animation> clone() const override { return std::make_shared<KeyframeAnimation>(*this); }

    const std::vector<AnimatableValue>& values() const { return values_; }
    void setValues(std::vector<AnimatableValue> values) { values_ = std::move(values); }
    const std::vector<double>& keyTimes() const { return keyTimes_; }
    void setKeyTimes(std::vector<double> keyTimes) { keyTimes_ = std::move(keyTimes); }
    // One curve per interval between key frames (applied within each interval).
    void setTimingFunctions(std::vector<MediaTimingFunction> functions) { functions_ = std::move(functions); }
    bool isDiscrete() const { return discrete_; }
    void setDiscrete(bool discrete) { discrete_ = discrete; }

    void apply(Layer& presentation, const Layer& model, double now) const override;

private:
    std::vector<AnimatableValue> values_;
    std::vector<double> keyTimes_;
    std::vector<MediaTimingFunction> functions_;
    bool discrete_ = false;
};

// Several animations on one timeline: each child's times are local to the group.
class AnimationGroup : public Animation {
public:
    std::shared_ptr<Animation> clone() const override;
    const std::vector<std::shared_ptr<Animation>>& animations() const { return animations_; }
    void setAnimations(std::vector<std::shared_ptr<Animation>> animations) { animations_ = std::move(animations); }

    void apply(Layer& presentation, const Layer& model, double now) const override;

private:
    std::vector<std::shared_ptr<Animation>> animations_;
};

} // namespace platform
