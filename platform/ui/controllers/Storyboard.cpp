/*
 * Keeps a process-wide table of storyboards by name and turns scene and segue names into new
 * controllers and runnable segues. Instantiating a scene stamps the controller with its storyboard
 * and scene identifier, and makeSegue later reads that identifier back to find the segues leaving
 * it. Names are resolved on use rather than when added, so scenes and segues may be defined in any
 * order.
 */
#include "platform/ui/controllers/Storyboard.h"

#include "platform/core/Log.h"
#include "platform/ui/controllers/ViewController.h"

namespace platform {
namespace {
std::map<std::string, std::shared_ptr<Storyboard>>& registry()
{
    // Built on the first call, so code registering during static initialisation still finds a
    // constructed map.
    static std::map<std::string, std::shared_ptr<Storyboard>> storyboards;
    return storyboards;
}
} // namespace

StoryboardSegue::StoryboardSegue(std::string identifier, std::shared_ptr<ViewController> source,
                                 std::shared_ptr<ViewController> destination, SegueKind kind, CustomPerform custom)
    : identifier_(std::move(identifier)), source_(std::move(source)), destination_(std::move(destination)), kind_(kind),
      custom_(std::move(custom))
{
}

void StoryboardSegue::perform()
{
    // Show and Modal dereference source_ unchecked; makeSegue returns no segue unless both
    // controllers exist.
    switch (kind_) {
    case SegueKind::Show: source_->showViewController(destination_); return;
    case SegueKind::Modal: source_->presentViewController(destination_, true); return;
    case SegueKind::Custom:
        // Calling an empty std::function throws, so a Custom segue without one does nothing.
        if (custom_)
            custom_(*this);
        return;
    }
}

void Storyboard::registerStoryboard(const std::shared_ptr<Storyboard>& storyboard)
{
    // The table shares ownership, keeping the storyboard alive until it is unregistered or its
    // name is reused.
    if (storyboard)
        registry()[storyboard->name()] = storyboard;
}

void Storyboard::unregisterStoryboard(const std::string& name) { registry().erase(name); }

std::shared_ptr<Storyboard> Storyboard::storyboardWithName(const std::string& name)
{
    auto found = registry().find(name);
    return found == registry().end() ? nullptr : found->second;
}

void Storyboard::addScene(std::string identifier, Factory factory) { scenes_[std::move(identifier)] = std::move(factory); }

void Storyboard::addSegue(std::string source, std::string segueIdentifier, std::string destination, SegueKind kind,
                          StoryboardSegue::CustomPerform custom)
{
    segues_[{std::move(source), std::move(segueIdentifier)}] = {std::move(destination), kind, std::move(custom)};
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController()
{
    if (initial_.empty()) {
        Log::error("Storyboard", strCat("Storyboard '", name_, "' has no initial view controller"));
        return nullptr;
    }
    return instantiateViewControllerWithIdentifier(initial_);
}

std::shared_ptr<ViewController> Storyboard::instantiateViewControllerWithIdentifier(const std::string& identifier)
{
    auto found = scenes_.find(identifier);
    // An unknown identifier, an empty factory and a factory returning null all end in the same
    // logged failure below.
    std::shared_ptr<ViewController> controller = found == scenes_.end() || !found->second ? nullptr : found->second();
    if (!controller) {
        Log::error("Storyboard", strCat("Storyboard '", name_, "' doesn't contain a view controller with identifier '",
                                        identifier, "'"));
        return nullptr;
    }
    // Set after the factory returns, so code inside the factory can't rely on either field.
    // shared_from_this needs this storyboard to be owned by a shared_ptr, as make ensures.
    controller->storyboard_ = shared_from_this();
    controller->storyboardIdentifier_ = identifier;
    return controller;
}

std::shared_ptr<StoryboardSegue> Storyboard::makeSegue(const std::shared_ptr<ViewController>& source,
                                                       const std::string& segueIdentifier)
{
    if (!source)
        return nullptr;
    // A source stamped "Page1" with segue "Next" looks up {"Page1", "Next"}.
    auto found = segues_.find({source->storyboardIdentifier(), segueIdentifier});
    if (found == segues_.end())
        return nullptr;
    std::shared_ptr<ViewController> destination = instantiateViewControllerWithIdentifier(found->second.destination);
    if (!destination)
        return nullptr;
    // The custom function is copied, so redefining the segue later leaves this run unchanged.
    return std::make_shared<StoryboardSegue>(segueIdentifier, source, std::move(destination), found->second.kind,
                                             found->second.custom);
}

} // namespace platform
