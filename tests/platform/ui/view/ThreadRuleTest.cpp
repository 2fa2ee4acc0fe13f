// Views, layers and controllers live on the thread that made them (the main thread in the
// application). A call from another thread would race drawing and layout, so debug builds stop it
// at the call instead of leaving a rare corruption to be found later.

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/view/Layer.h"
#include "platform/ui/view/View.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace platform {
namespace {

#ifndef NDEBUG
TEST(UIThreadRuleDeathTest, CallsFromAnotherThreadStopInDebugBuilds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto view = makeView({0, 0, 100, 100});
    auto layer = Layer::make();
    auto controller = std::make_shared<ViewController>();
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"a subview added", [&] { view->addSubview(makeView()); }},
        {"a frame set", [&] { view->setFrame({0, 0, 50, 50}); }},
        {"a layout", [&] { view->layoutIfNeeded(); }},
        {"a sublayer added", [&] { layer->addSublayer(Layer::make()); }},
        {"an opacity set", [&] { layer->setOpacity(0.5); }},
        {"a controller's view loaded", [&] { controller->view(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(std::thread(c.call).join(), "calledOnValidThread");
        // On its own thread the same call is fine.
        c.call();
    }
}
#endif

} // namespace
} // namespace platform
