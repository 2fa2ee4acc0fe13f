#pragma once
// SegmentedControl: a row of segments, each with a title or an image, of which at most one is
// selected. A tap on an enabled segment other than the selected one selects it and sends value
// changed; in momentary mode every tap on an enabled segment sends value changed with that segment
// selected, and the selection goes back to none once the actions have run.
//
//   auto area = SegmentedControl::make({"North-Europe", "World"});
//   area->setSelectedSegmentIndex(0);                     // from code: no event
//   area->addAction([](Control& c) { ... }, ControlEventValueChanged);
//
// Segments share the width evenly unless given their own width (the others share what is left), or,
// when apportioned by content, each takes its own title's width and an even share of the rest.
// Selected segments are filled with the tint colour. Indexes out of range are logged and ignored.
//
// Thread: main thread.

#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controls/Control.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// selectedSegmentIndex when no segment is selected.
inline constexpr int kSegmentedControlNoSegment = -1;

class SegmentedControl : public Control {
public:
    explicit SegmentedControl(const std::vector<std::string>& titles = {});
    static std::shared_ptr<SegmentedControl> make(const std::vector<std::string>& titles = {})
    {
        return View::make<SegmentedControl>(titles);
    }

    int numberOfSegments() const { return static_cast<int>(segments_.size()); }
    // `index` past the end appends.
    void insertSegmentWithTitle(std::string title, int index, bool animated = false);
    void insertSegmentWithImage(Image image, int index, bool animated = false);
    void removeSegmentAtIndex(int index, bool animated = false);
    void removeAllSegments();

    // Setting a title removes the segment's image and the other way round. Getters give an empty
    // title or nullopt for an index out of range.
    void setTitle(std::string title, int segment);
    std::string titleForSegmentAtIndex(int segment) const;
    void setImage(Image image, int segment);
    std::optional<Image> imageForSegmentAtIndex(int segment) const;
    // 0: an even share of the width.
    void setWidth(double width, int segment);
    double widthForSegmentAtIndex(int segment) const;
    void setEnabledForSegment(bool enabled, int segment);
    bool isEnabledForSegmentAtIndex(int segment) const;

    int selectedSegmentIndex() const { return selected_; }
    // kSegmentedControlNoSegment (or any negative index) selects none.
    void setSelectedSegmentIndex(int index);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool momentary) { momentary_ = momentary; }
    // Whether segments without a width of their own are as wide as their content (plus an even share
    // of what room is left) rather than all as wide as each other.
    void setApportionsSegmentWidthsByContent(bool apportions);
    bool apportionsSegmentWidthsByContent() const { return apportionsByContent_; }

    // Where each segment is drawn, in the control's space.
    Rect rectForSegmentAtIndex(int segment) const;
    // The segment under `point` (in the control's space), or kSegmentedControlNoSegment.
    int segmentAtPoint(Point point) const;

    // View.
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    std::vector<std::string> debugAttributes() const override;

protected:
    bool beginTracking(Point location) override;
    bool continueTracking(Point location) override;
    void endTracking(Point location, bool inside) override;

private:
    struct Segment {
        std::string title;
        std::optional<Image> image;
        double width = 0;
        bool enabled = true;
    };
    // The segment at `index`; null when there is none.
    const Segment* segmentAt(int index) const;
    // The segment at `index` for `operation` to change; null, with an error logged, when there is none.
    Segment* segmentFor(int index, const char* operation);
    void insertSegment(Segment segment, int index);
    void segmentsChanged();
    // The width `segment`'s title or image needs, its padding included.
    double contentWidth(const Segment& segment) const;

    std::vector<Segment> segments_;
    int selected_ = kSegmentedControlNoSegment;
    // The segment under the finger while it is down (drawn highlighted).
    int touched_ = kSegmentedControlNoSegment;
    bool momentary_ = false;
    bool apportionsByContent_ = false;
    Font font_ = Font::systemFont(13);
};

} // namespace platform
