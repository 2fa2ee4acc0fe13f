#pragma once
// SVC_TBXFadeTruncatingLabel: a label that fades out text that does not fit, at its end, its start
// or both, instead of cutting it with an ellipsis. Text that fits is drawn as a plain label draws
// it. The line is clipped (not truncated) and the background is clear.
//
// The fade runs over the last (or first) stretch of the label's width: twice its height, but no
// more than a quarter of the width.
//
//   auto label = SVC_TBXFadeTruncatingLabel::make(platform::Rect(0, 0, 120, 20));
//   label->setText("Tromsø lufthavn, Langnes");
//   label->setTruncateMode(kTBXFadeTruncateHead | kTBXFadeTruncateTail);
//
// Thread: main thread.

#include "platform/graphics/Image.h"
#include "platform/ui/controls/Label.h"

#include <cstdint>
#include <memory>

enum TBXFadeTruncateMode : std::uint32_t {
    kTBXFadeTruncateTail = 1 << 0,
    kTBXFadeTruncateHead = 1 << 1,
};

class SVC_TBXFadeTruncatingLabel : public platform::Label {
public:
    explicit SVC_TBXFadeTruncatingLabel(const platform::Rect& frame = {});
    static std::shared_ptr<SVC_TBXFadeTruncatingLabel> make(const platform::Rect& frame = {})
    {
        return View::make<SVC_TBXFadeTruncatingLabel>(frame);
    }

    // TBXFadeTruncateMode bits; kTBXFadeTruncateTail at first.
    std::uint32_t truncateMode() const { return truncateMode_; }
    void setTruncateMode(std::uint32_t mode);

    // The mask the text is drawn through when it overflows `rect`: an image of rect's size in
    // points at scale 1, opaque white where the text shows, turning clear (hidden) towards each
    // faded end. Null for a rectangle under a point wide or high.
    static platform::Image getLinearGradient(const platform::Rect& rect, bool fadeHead, bool fadeTail);

    // Label.
    void drawTextInRect(const platform::Rect& rect) override;

private:
    std::uint32_t truncateMode_ = kTBXFadeTruncateTail;
};
