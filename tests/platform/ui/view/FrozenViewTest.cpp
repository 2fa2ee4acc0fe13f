/*
 * Checks that a FrozenView goes on drawing a window as it stood when it was made, even on another
 * thread while the live views change. The first test compares such a drawing with a snapshot taken
 * beforehand. The next ones look at lifetimes: layer copies are released on the main thread, and
 * an image let go during a drawing lives until that drawing ends. The last test puts both
 * together, with the main thread queuing frozen views and a worker drawing them.
 */
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

Image swatch(Color color, Size size = {20, 20})
{
    // At scale 2 the default 20 by 20 points become 40 by 40 pixels.
    ImageRenderer renderer(size, 2.0);
    renderer.context().setFillColor(color);
    renderer.context().fillRect({{0, 0}, size});
    return renderer.finishImage();
}

// Draws an image it holds, as views holding their pictures do: the recording reads the image
// through cairo's snapshot of it, not through a reference of its own.
class PictureView : public View {
public:
    using View::View;
    void setPicture(Image picture)
    {
        picture_ = std::move(picture);
        // Without this the view could keep showing the recording made from the previous picture.
        setNeedsDisplay();
    }
    void drawRect(const Rect&) override { GraphicsContext::current()->drawImage(picture_, bounds()); }

private:
    Image picture_;
};

bool samePixels(const Image& a, const Image& b)
{
    // Sizes are compared first, so that the loops read no pixel lying outside the second image.
    // The pixels themselves must match exactly, with no tolerance.
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return false;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// Holds one view for each way a scene can change: a drawn picture, an image view, a text, a hidden
// view and one in the middle of an animation. The members have their initial values before the
// constructor's body uses them, although they are declared further down.
struct FrozenScene {
    FrozenScene()
    {
        window->setBackgroundColor(Color::white());
        picture->setPicture(swatch(Color(1, 0, 0)));
        window->addSubview(picture);
        shown->setImage(swatch(Color(0, 0, 1)));
        shown->setFrame({60, 0, 30, 30});
        window->addSubview(shown);
        label->setText("Oslo");
        window->addSubview(label);
        hidden->setBackgroundColor(Color(0, 1, 0));
        hidden->setHidden(true);
        window->addSubview(hidden);
        moving->setBackgroundColor(Color(1, 0, 1));
        window->addSubview(moving);
        // The animation lasts 10 seconds, so a moment 5 seconds ahead catches the view partway
        // between x 0 and x 100.
        View::animate(10, [&] { moving->setFrame({100, 50, 20, 20}); });
    }

    // Everything the scene shows changes, and what it held before is let go.
    void change()
    {
        picture->setPicture(swatch(Color(1, 1, 0)));
        shown->setImage(swatch(Color(0, 1, 1)));
        label->setText("Tromsø");
        hidden->setHidden(false);
        // Taken out while its animation is still running, so a frozen copy can't rely on the view
        // staying in the tree.
        moving->removeFromSuperview();
        window->setBackgroundColor(Color(0.5, 0.5, 0.5));
    }

    std::shared_ptr<Window> window = Window::make({0, 0, 120, 70});
    std::shared_ptr<PictureView> picture = View::make<PictureView>(Rect{0, 0, 40, 40});
    std::shared_ptr<ImageView> shown = ImageView::make();
    std::shared_ptr<Label> label = Label::make({0, 45, 120, 20});
    std::shared_ptr<View> hidden = makeView({40, 0, 20, 20});
    std::shared_ptr<View> moving = makeView({0, 50, 20, 20});
};

TEST(FrozenViewTest, ADrawingOnAnotherThreadShowsTheMomentItWasFrozen)
{
    FrozenScene scene;
    // One fixed moment is used for the snapshots and the frozen view, so the time that passes
    // between them does not shift the animation.
    const double moment = Clock::current().monotonicSeconds() + 5;
    const Image expected = scene.window->snapshot(2.0, moment);

    // Has to come after the expected snapshot's scene is set up and before change(), because it
    // captures the window as it is now.
    FrozenView frozen(*scene.window, 2.0, moment);
    scene.change();
    // The changed scene draws differently, so a drawing of the live views would be caught.
    ASSERT_FALSE(samePixels(scene.window->snapshot(2.0, moment), expected));

    Image drawn;
    // Joining at once means the worker has finished writing the image before this thread compares
    // it.
    std::thread([&] { drawn = frozen.draw(); }).join();
    EXPECT_TRUE(samePixels(drawn, expected));
    // Drawn again, it shows the same.
    EXPECT_TRUE(samePixels(frozen.draw(), expected));
}

// A layer that notes the thread its copies are released on.
class NotingLayer : public Layer {
public:
    NotingLayer() = default;
    // The copy shares the list with its original, so both report to the same place. isCopy_ is not
    // carried over and starts as false; cloneProperties() sets it.
    NotingLayer(const NotingLayer& other) : Layer(other), releasedOnMain_(other.releasedOnMain_) {}
    ~NotingLayer() override
    {
        // Originals stay silent, so the list tells about the release of copies alone.
        if (releasedOnMain_ && isCopy_)
            releasedOnMain_->push_back(RunLoop::isMainThread());
    }
    std::shared_ptr<std::vector<bool>> releasedOnMain_ = std::make_shared<std::vector<bool>>();

protected:
    std::shared_ptr<Layer> cloneProperties() const override
    {
        // The copy must be a NotingLayer too, as a plain Layer would be released without leaving a
        // note.
        auto copy = std::make_shared<NotingLayer>(*this);
        copy->isCopy_ = true;
        return copy;
    }

private:
    bool isCopy_ = false;
};

class NotingView : public View {
public:
    NotingView(const Rect& frame, std::shared_ptr<Layer> layer) : View(frame, std::move(layer)) {}
};

TEST(FrozenViewTest, TheCopyIsReleasedOnTheMainThreadWhereverTheDrawingEnds)
{
    auto window = Window::make({0, 0, 40, 40});
    auto layer = std::make_shared<NotingLayer>();
    // Keeps the list reachable after the layers and their copies are gone.
    std::shared_ptr<std::vector<bool>> released = layer->releasedOnMain_;
    auto view = View::make<NotingView>(Rect{0, 0, 20, 20}, layer);
    view->setBackgroundColor(Color(0, 0, 1));
    window->addSubview(view);

    auto frozen = std::make_shared<FrozenView>(*window, 1.0);
    // The pointer is moved into the lambda, which makes the worker's reset() the release of the
    // last reference. The lambda is mutable because reset() changes its captured pointer.
    std::thread([frozen = std::move(frozen)]() mutable {
        EXPECT_EQ(frozen->draw().pixel(5, 5), Color(0, 0, 1));
        frozen.reset();
    }).join();
    EXPECT_TRUE(released->empty()) << "released on the drawing's thread";
    // The release waits for the main run loop to turn. Exactly one entry is then expected: one
    // copy, let go on the main thread.
    RunLoop::main().runUntil([&] { return !released->empty(); }, 5.0);
    EXPECT_EQ(*released, std::vector<bool>{true});
}

// A surface whose destruction can be seen.
struct WatchedSurface {
    WatchedSurface()
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
        // Cairo calls this function when the surface is destroyed. It receives a bare pointer to
        // the flag, so the flag must outlive the surface: destroyed is declared before image, and
        // members are torn down in reverse order.
        cairo_surface_set_user_data(surface, &key, destroyed.get(), [](void* flag) { *static_cast<bool*>(flag) = true; });
        image = Image(surface, 1.0);
        // Gives up the reference from creation, which leaves the surface's life to the image.
        cairo_surface_destroy(surface);
    }
    // Cairo tells user data apart by the address of the key, so its contents don't matter.
    static inline cairo_user_data_key_t key;
    std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);
    Image image;
};

TEST(FrozenViewTest, AnImageLetGoDuringADrawingIsDestroyedWhenTheDrawingEnds)
{
    WatchedSurface watched;
    {
        // Stands for a running drawing until the end of this block, with no real drawing needed.
        SharedImageDrawing drawing;
        std::thread([&] { watched.image = Image(); }).join();
        EXPECT_FALSE(*watched.destroyed) << "destroyed while a drawing could read it";
    }
    EXPECT_TRUE(*watched.destroyed);

    WatchedSurface unwatched;
    unwatched.image = Image();
    EXPECT_TRUE(*unwatched.destroyed) << "no drawing runs: the image goes at once";
}

// The tour's way: frozen on the main thread, drawn on a worker, while the main thread goes on
// drawing new pictures into recordings and letting the old ones go. Every drawing must show its own
// moment; a picture freed under a drawing would show as a sanitizer error or a wrong colour.
TEST(FrozenViewTest, DrawingsOnAWorkerKeepUpWithPicturesChangingOnTheMainThread)
{
    auto window = Window::make({0, 0, 60, 40});
    window->setBackgroundColor(Color::white());
    std::vector<std::shared_ptr<PictureView>> pictures;
    for (int i = 0; i < 3; ++i) {
        // The three pictures cover x 0 to 20, 20 to 40 and 40 to 60, so the columns 5, 25 and 45
        // read below fall into one each.
        auto picture = View::make<PictureView>(Rect{20.0 * i, 0, 20, 40});
        window->addSubview(picture);
        pictures.push_back(picture);
    }

    // Guards waiting, drawn and done, which both threads use while the worker runs.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::shared_ptr<FrozenView>, Color>> waiting;
    std::vector<std::pair<Image, Color>> drawn;
    bool done = false;
    std::thread worker([&] {
        for (;;) {
            std::pair<std::shared_ptr<FrozenView>, Color> next;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return done || !waiting.empty(); });
                // Being done is not enough to stop: frames still queued are drawn first, and the
                // worker leaves when the queue is empty.
                if (waiting.empty())
                    return;
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            // Drawn without holding the lock, so the main thread can go on changing pictures at
            // the same time, which is the overlap under test.
            Image image = next.first->draw();
            next.first.reset();
            std::lock_guard lock(mutex);
            drawn.emplace_back(std::move(image), next.second);
        }
    });

    constexpr int kFrames = 60;
    for (int frame = 0; frame < kFrames; ++frame) {
        // Steps a pixel's byte holds exactly.
        const Color colour((frame % 6) * 51 / 255.0, (frame % 4) * 85 / 255.0, (frame % 2) * 1.0);
        for (const auto& picture : pictures)
            picture->setPicture(swatch(colour));
        auto frozen = std::make_shared<FrozenView>(*window, 1.0);
        {
            std::lock_guard lock(mutex);
            waiting.emplace_back(std::move(frozen), colour);
        }
        changed.notify_one();
        // Gives the main loop its turn between frames, so that releases handed over by the worker
        // can happen while later frames are being drawn.
        RunLoop::main().runUntilIdle();
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_one();
    worker.join();
    RunLoop::main().runUntilIdle();

    // The count must be right before the colours mean anything, since an empty list would pass the
    // loop below.
    ASSERT_EQ(drawn.size(), static_cast<size_t>(kFrames));
    for (const auto& [image, colour] : drawn)
        for (int x : {5, 25, 45})
            EXPECT_EQ(image.pixel(x, 20), colour) << "x " << x;
}

} // namespace
} // namespace platform
