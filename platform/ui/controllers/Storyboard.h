#pragma once
// Storyboard: a set of screens defined in code, standing in for the platform's interface files.
// Each scene is a named factory; one scene may be the initial one; segues lead from a scene to
// another by name.
//
//   auto intro = Storyboard::make("Intro");
//   intro->addScene("Page1", [] { return ViewController::make<IntroPage>(1); });
//   intro->addScene("Page2", [] { return ViewController::make<IntroPage>(2); });
//   intro->setInitialScene("Page1");
//   intro->addSegue("Page1", "Next", "Page2", SegueKind::Show);
//   Storyboard::registerStoryboard(intro);
//   ...
//   auto first = Storyboard::storyboardWithName("Intro")->instantiateInitialViewController();
//   first->performSegueWithIdentifier("Next");     // Page1's prepareForSegue, then Page2 is shown
//
// A controller made by a storyboard knows it (ViewController::storyboard()) and its scene, which is
// how performSegueWithIdentifier finds the segues leaving it.
//
// Segue kinds: Show pushes onto the source's navigation controller (or whatever container shows
// controllers for it: ViewController::showViewController), presenting modally when there is none;
// Modal presents the destination from the source; Custom runs the caller's perform function.
//
// Thread: main thread.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

class ViewController;

enum class SegueKind { Show, Modal, Custom };

// One run of a segue: made when it is performed, handed to the source's prepareForSegue, then
// performed.
class StoryboardSegue {
public:
    using CustomPerform = std::function<void(StoryboardSegue&)>;
    StoryboardSegue(std::string identifier, std::shared_ptr<ViewController> source,
                    std::shared_ptr<ViewController> destination, SegueKind kind, CustomPerform custom = {});

    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<ViewController>& sourceViewController() const { return source_; }
    const std::shared_ptr<ViewController>& destinationViewController() const { return destination_; }
    SegueKind kind() const { return kind_; }

    // Shows the destination as the kind says.
    void perform();

private:
    std::string identifier_;
    std::shared_ptr<ViewController> source_;
    std::shared_ptr<ViewController> destination_;
    SegueKind kind_;
    CustomPerform custom_;
};

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;

    explicit Storyboard(std::string name) : name_(std::move(name)) {}
    static std::shared_ptr<Storyboard> make(std::string name) { return std::make_shared<Storyboard>(std::move(name)); }

    // Storyboards by name, as the application's interface files are found by name. Registering a
    // name again replaces the earlier storyboard.
    static void registerStoryboard(const std::shared_ptr<Storyboard>& storyboard);
    static void unregisterStoryboard(const std::string& name);
    // Null when no storyboard has that name.
    static std::shared_ptr<Storyboard> storyboardWithName(const std::string& name);

    const std::string& name() const { return name_; }

    // Adds (or replaces) scene `identifier`.
    void addScene(std::string identifier, Factory factory);
    void setInitialScene(std::string identifier) { initial_ = std::move(identifier); }
    // Adds (or replaces) the segue `segueIdentifier` leaving scene `source`. `custom` is what a
    // Custom segue does.
    void addSegue(std::string source, std::string segueIdentifier, std::string destination, SegueKind kind,
                  StoryboardSegue::CustomPerform custom = {});

    // A new controller of the initial scene; null when there is none (logged).
    std::shared_ptr<ViewController> instantiateInitialViewController();
    // A new controller of scene `identifier`; null when there is no such scene (logged).
    std::shared_ptr<ViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);

    // The segue `segueIdentifier` from `source` with a new destination controller; null when the
    // source's scene has no such segue or the destination cannot be made. Used by
    // ViewController::performSegueWithIdentifier.
    std::shared_ptr<StoryboardSegue> makeSegue(const std::shared_ptr<ViewController>& source,
                                               const std::string& segueIdentifier);

private:
    struct SegueDefinition {
        std::string destination;
        SegueKind kind;
        StoryboardSegue::CustomPerform custom;
    };

    std::string name_;
    std::map<std::string, Factory> scenes_;
    std::string initial_;
    // Keyed by (source scene, segue identifier).
    std::map<std::pair<std::string, std::string>, SegueDefinition> segues_;
};

} // namespace platform
