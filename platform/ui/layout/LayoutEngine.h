#pragma once
// LayoutEngine: turns the constraints of a view tree into frames. Internal to the view layer.
//
// For a layout pass the whole tree under the root is solved at once, in the root's bounds space:
// each view taking part gets four variables (left, top, width, height). Views that keep their frame
// (translatesAutoresizingMaskIntoConstraints) are pinned to it relative to their superview; the
// others get their frames from the solution, applied by their superview's layoutSubviews.
// Intrinsic content sizes become two inequalities per axis, at the view's hugging (not larger) and
// compression-resistance (not smaller) priorities.
//
// Thread: main thread.

#include "platform/graphics/Geometry.h"

#include <map>
#include <memory>

namespace platform {

class View;

class LayoutEngine {
public:
    // Solves the tree under `root` for the duration of a layout pass (nested passes share it).
    class Pass {
    public:
        explicit Pass(View& root);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        bool owner_ = false;
    };

    // Gives the constraint-placed subviews of `view` their solved frames.
    static void applyFrames(View& view);
    // Marks every view of `view`'s tree for layout (something that affects it changed).
    static void markTreeForLayout(View& view);
    // Marks the tree for layout after a constraint in it changed; during a layout pass, the frames
    // applied from then on come from a new solve (a layoutSubviews may adjust a constant and then
    // place its subviews by it in the same pass).
    static void constraintsChanged(View& view);
    // Marks the tree for layout after `added` joined it under `parent`; during a layout pass, when
    // `added` brings constraints of its own (a table's new row), the frames applied from then on
    // come from a new solve that holds them.
    static void subviewAdded(View& parent, View& added);
    // `view` changed size. During a layout pass, when the constraints take its size as given (they
    // do not place it) and some hold inside it, the pass solves again before it places more frames:
    // a cell laying out its content view during the pass would otherwise place that content's views
    // for the content's old size.
    static void sizeChanged(View& view);
    // The size of `view` its inner constraints give when it aims at `target` as weakly as possible.
    static Size fittingSize(View& view, Size target);
};

} // namespace platform
