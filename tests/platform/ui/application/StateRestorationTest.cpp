/*
 * Saves an application's controllers to a file as it enters the background and rebuilds them when
 * a second application launches. The delegate writes the window's root controller under one key
 * and reads it back from there; factories registered by class name make each controller, which
 * then decodes its own fields. Most tests call runAndLeave() to produce a saved file, then launch
 * a new Application with a new delegate and inspect the window it holds. The saved file is the
 * link between the two runs, and the temporary container keeps it apart from other tests.
 */
#include "platform/ui/application/StateRestoration.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/view/Window.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace platform {
namespace {

// A screen with a little state of its own: a place name and a scroll offset.
class RestorableScreen : public ViewController {
public:
    // Keys and types must match those in decodeRestorableState(). The base class writes its own
    // part through the same coder, so both overrides call it.
    void encodeRestorableState(KeyedArchiver& coder) const override
    {
        coder.encodeObject(Value(place), "place");
        coder.encodeFloat(offset, "offset");
        ViewController::encodeRestorableState(coder);
    }
    void decodeRestorableState(KeyedUnarchiver& coder) override
    {
        // A missing or undecodable place becomes an empty string, so decoding an incomplete record
        // doesn't fail here.
        place = coder.decodeStringForKey("place").value_or("");
        offset = coder.decodeFloatForKey("offset");
        ViewController::decodeRestorableState(coder);
    }
    // Sets a flag that shows the call arrived, which the round trip checks for each screen.
    void applicationFinishedRestoringState() override { finished = true; }

    std::string place;
    float offset = 0;
    // The identifier path the factory was given, kept so that a test can compare it. It isn't part
    // of the saved state.
    std::vector<std::string> restoredPath;
    bool finished = false;
};

// Plays the application's part in saving and restoring. Each run gets its own delegate, and with
// it a new window without a root, so a root found after launch can only have come from the saved
// state.
class RestoringDelegate : public ApplicationDelegate {
public:
    bool shouldSaveApplicationState(Application&, KeyedArchiver&) override { return save; }
    bool shouldRestoreApplicationState(Application&, KeyedUnarchiver&) override { return restore; }
    void willEncodeRestorableState(Application&, KeyedArchiver& coder) override
    {
        // Only the root is encoded by hand; the controllers stacked in it are saved along with it.
        coder.encodeObject(CodedObject(window->rootViewController()), "RootVC");
    }
    void didDecodeRestorableState(Application&, KeyedUnarchiver& coder) override
    {
        // The key must be the one used when encoding. If nothing decodes, the window keeps the
        // root it has, which may be none.
        if (auto root = coder.decodeObjectOfClassForKey<ViewController>("RootVC"))
            window->setRootViewController(root);
    }
    std::shared_ptr<ViewController> viewControllerWithRestorationIdentifierPath(Application&,
                                                                                const std::vector<std::string>& path,
                                                                                KeyedUnarchiver&) override
    {
        // Notes what was asked for, then declines, so a controller that needs the delegate to make
        // it is left out.
        askedFor.push_back(path);
        return nullptr;
    }

    // Both answers default to yes; a test turns one off before launching.
    bool save = true;
    bool restore = true;
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::vector<std::vector<std::string>> askedFor;
};

class StateRestorationTest : public ::testing::Test {
protected:
    StateRestorationTest()
    {
        // The factory gives the class name but no identifier. That the round trip finds "Root" on
        // the result shows that restoring puts the identifier back.
        StateRestoration::registerRestorationClass("Navigation", [](const auto&, KeyedUnarchiver&) {
            auto navigation = std::make_shared<NavigationController>();
            navigation->setRestorationClass("Navigation");
            return navigation;
        });
        StateRestoration::registerRestorationClass("Screen", [](const std::vector<std::string>& path, KeyedUnarchiver&) {
            auto screen = ViewController::make<RestorableScreen>();
            screen->setRestorationClass("Screen");
            // The path runs from the root down to this controller, for example {"Root", "Detail"}.
            screen->restoredPath = path;
            return screen;
        });
    }
    ~StateRestorationTest() override
    {
        // The registrations are static and would outlast the fixture, so each test removes its
        // own.
        StateRestoration::unregisterRestorationClass("Navigation");
        StateRestoration::unregisterRestorationClass("Screen");
    }

    // Makes a screen that can be saved and restored: it has both an identifier and a registered
    // class. Tests clear or change one of these to see what happens without it.
    static std::shared_ptr<RestorableScreen> screen(const std::string& identifier, const std::string& place, float offset)
    {
        auto s = ViewController::make<RestorableScreen>();
        s->setRestorationIdentifier(identifier);
        s->setRestorationClass("Screen");
        s->place = place;
        s->offset = offset;
        return s;
    }

    // Launches an application with `delegate`, shows a navigation stack of places, and sends it to
    // the background, which saves the state.
    static void runAndLeave(const std::shared_ptr<RestoringDelegate>& delegate,
                            const std::vector<std::shared_ptr<ViewController>>& stack)
    {
        // Local to this function, so the application is gone before a test launches the next one.
        // What survives is the file.
        Application application(delegate);
        // Launching comes before the root is set because a launch may itself restore an earlier
        // state; the stack built below then replaces whatever came back.
        application.launch();
        auto navigation = std::make_shared<NavigationController>();
        navigation->setRestorationIdentifier("Root");
        navigation->setRestorationClass("Navigation");
        navigation->setViewControllers(stack);
        delegate->window->setRootViewController(navigation);
        application.enterBackground();
    }

    // Null when the window has no root or the root isn't a navigation controller, so callers
    // assert on it before use.
    static std::shared_ptr<NavigationController> restoredRoot(const RestoringDelegate& delegate)
    {
        return std::dynamic_pointer_cast<NavigationController>(delegate.window->rootViewController());
    }

    // Made before any test body runs, so the saved state path already lies inside it.
    testing::TemporaryContainer container;
    ScopedLogCapture logs;
};

TEST_F(StateRestorationTest, RoundTripRebuildsTheNavigationStackInANewApplication)
{
    runAndLeave(std::make_shared<RestoringDelegate>(),
                {screen("List", "Oslo", 0), screen("Detail", "Bergen", 12.25f), screen("Text", "Tromsø", 0.1f)});

    const std::string path = StateRestoration::savedStatePath();
    // A search that may only match at position 0, which makes it a test that the path begins with
    // the container's.
    EXPECT_EQ(path.rfind(container.path(), 0), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto delegate = std::make_shared<RestoringDelegate>();
    Application application(delegate);
    // Restoring happens during the launch, so the stack can be inspected as soon as this returns.
    application.launch();
    auto navigation = restoredRoot(*delegate);
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->restorationIdentifier(), "Root");
    ASSERT_EQ(navigation->viewControllers().size(), 3u);
    struct Expected {
        const char* identifier;
        const char* place;
        float offset;
    };
    const Expected expected[] = {{"List", "Oslo", 0}, {"Detail", "Bergen", 12.25f}, {"Text", "Tromsø", 0.1f}};
    for (size_t i = 0; i < 3; ++i) {
        auto restored = std::dynamic_pointer_cast<RestorableScreen>(navigation->viewControllers()[i]);
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(restored->restorationIdentifier(), expected[i].identifier);
        EXPECT_EQ(restored->place, expected[i].place);
        // Compared exactly, not nearly: 12.25 has an exact binary form but 0.1f does not, so the
        // float must come back without any rounding on the way.
        EXPECT_EQ(restored->offset, expected[i].offset);
        EXPECT_EQ(restored->restoredPath, (std::vector<std::string>{"Root", expected[i].identifier}));
        EXPECT_TRUE(restored->finished);
    }
    // The restored stack is on screen, its top controller shown.
    EXPECT_TRUE(navigation->topViewController()->isVisible());
}

// Of four screens only the first comes back, and each of the others is left out for a different
// reason: no identifier, no class, or a class name nobody registered.
TEST_F(StateRestorationTest, ControllersWithoutIdentifierOrFactoryAreLeftOut)
{
    auto unnamed = screen("", "Nowhere", 0);
    auto classless = screen("Classless", "Oslo", 0);
    classless->setRestorationClass("");
    auto unknown = screen("Unknown", "Oslo", 0);
    unknown->setRestorationClass("Gone");
    runAndLeave(std::make_shared<RestoringDelegate>(), {screen("List", "Oslo", 0), unnamed, classless, unknown});

    auto delegate = std::make_shared<RestoringDelegate>();
    Application application(delegate);
    application.launch();
    auto navigation = restoredRoot(*delegate);
    ASSERT_NE(navigation, nullptr);
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(navigation->viewControllers()[0]->restorationIdentifier(), "List");
    // A record without a class is the delegate's to make.
    EXPECT_EQ(delegate->askedFor, (std::vector<std::vector<std::string>>{{"Root", "Classless"}}));
    EXPECT_TRUE(logs.contains("No restoration class 'Gone'"));
}

TEST_F(StateRestorationTest, TheDelegateDecidesBothWays)
{
    // Declining to save removes what an earlier save left.
    runAndLeave(std::make_shared<RestoringDelegate>(), {screen("List", "Oslo", 0)});
    ASSERT_TRUE(FileManager::defaultManager()->fileExistsAtPath(StateRestoration::savedStatePath()));
    auto declining = std::make_shared<RestoringDelegate>();
    declining->save = false;
    // Keeps this run's launch from reading the state left by the first run, so the run depends
    // only on its refusal to save.
    declining->restore = false;
    runAndLeave(declining, {screen("List", "Oslo", 0)});
    EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(StateRestoration::savedStatePath()));

    // Declining to restore keeps the launch's own interface.
    runAndLeave(std::make_shared<RestoringDelegate>(), {screen("List", "Oslo", 0)});
    auto delegate = std::make_shared<RestoringDelegate>();
    delegate->restore = false;
    Application application(delegate);
    application.launch();
    EXPECT_EQ(delegate->window->rootViewController(), nullptr);
}

TEST_F(StateRestorationTest, DamagedStateIsReportedAndRemoved)
{
    std::shared_ptr<FileManager> files = FileManager::defaultManager();
    runAndLeave(std::make_shared<RestoringDelegate>(), {screen("List", "Oslo", 0)});
    const std::string path = StateRestoration::savedStatePath();
    // One text that is no archive at all, and one that starts like a binary property list but
    // breaks off after the header. The length of 10 is the 8 header characters plus the two bytes
    // after them.
    for (std::string_view bytes : {std::string_view("not an archive"), std::string_view("bplist00\xff\xff", 10)}) {
        // Written anew in each round, because the failed restore of the round before removed the
        // file.
        ASSERT_TRUE(files->writeFileAtomically(path, bytes));
        auto delegate = std::make_shared<RestoringDelegate>();
        Application application(delegate);
        // Called directly instead of through launch(), so that the result can be checked.
        Result<bool> restored = StateRestoration::restoreApplicationState(application);
        // Tests whether the call succeeded, not the bool it carries.
        EXPECT_FALSE(restored);
        EXPECT_EQ(delegate->window->rootViewController(), nullptr);
        EXPECT_FALSE(files->fileExistsAtPath(path));
    }
}

TEST_F(StateRestorationTest, RecordsOutsideARestoreDecodeAsNothing)
{
    auto saved = screen("List", "Oslo", 0);
    // Archived without an application or a saved state file, so the record stands alone.
    Result<Data> data = KeyedArchiver::archivedDataWithRootObject(CodedObject(saved));
    ASSERT_TRUE(data);
    Result<CodedObject> decoded = KeyedUnarchiver::unarchivedObjectOfClasses({StateRestoration::kRecordClassName}, *data);
    ASSERT_TRUE(decoded);
    // Decoding succeeds but yields nil: outside a restore the record makes no controller, and that
    // is not treated as an error.
    EXPECT_TRUE(decoded->isNil());
}

} // namespace
} // namespace platform
