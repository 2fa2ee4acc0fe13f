/*
 * Tests how a list of observers it does not own copes with changes made while it is being walked.
 * The helper observers remove, add, destroy the list or deliver again from inside their own call.
 * Adders placed around them keep a running total, which tells afterwards who was called and with
 * what.
 */
#include "platform/core/ObserverList.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace platform;

namespace {
class Foo {
public:
    virtual ~Foo() = default;
    virtual void observe(int x) = 0;
};

// Adds what it is told, to show whether and how often it was called.
class Adder : public Foo {
public:
    explicit Adder(int scaler) : scaler_(scaler) {}
    void observe(int x) override { total += x * scaler_; }
    int total = 0;

private:
    int scaler_;
};

// Removes an observer (itself or another) from the list when called.
class Disrupter : public Foo {
public:
    Disrupter(ObserverList<Foo>& list, const Foo* doomed) : list_(list), doomed_(doomed) {}
    void observe(int) override
    {
        ++calls;
        list_.removeObserver(doomed_);
    }
    // An observer that is to remove itself cannot pass its own address to the constructor, so it
    // is created with null and given the address afterwards.
    void setDoomed(const Foo* doomed) { doomed_ = doomed; }
    int calls = 0;

private:
    ObserverList<Foo>& list_;
    const Foo* doomed_;
};

// Adds `toAdd` on its first call.
class AddInObserve : public Foo {
public:
    AddInObserve(ObserverList<Foo>& list, std::shared_ptr<Foo> toAdd) : list_(list), toAdd_(std::move(toAdd)) {}
    void observe(int) override
    {
        // The exchange empties toAdd_ before the list is called, so later passes add nothing. The
        // list will not keep the new observer alive, so the test must hold its own reference.
        if (toAdd_)
            list_.addObserver(std::exchange(toAdd_, nullptr));
    }

private:
    ObserverList<Foo>& list_;
    std::shared_ptr<Foo> toAdd_;
};

// Destroys the list it is in.
class ListDestroyer : public Foo {
public:
    // Takes the optional rather than the list, because resetting the optional is what ends the
    // list during a pass.
    explicit ListDestroyer(std::optional<ObserverList<Foo>>& list) : list_(list) {}
    void observe(int) override { list_.reset(); }

private:
    std::optional<ObserverList<Foo>>& list_;
};

void notify(ObserverList<Foo>& list, int x)
{
    list.forEach([x](Foo& foo) { foo.observe(x); });
}
} // namespace

TEST(ObserverListTest, RemovalDuringDeliverySkipsTheRemovedAndKeepsTheRest)
{
    ObserverList<Foo> list;
    auto a = std::make_shared<Adder>(1), b = std::make_shared<Adder>(-1), c = std::make_shared<Adder>(1),
         d = std::make_shared<Adder>(-1);
    // It is registered between b and c, so it removes c before c's turn, after a and b have been
    // called.
    auto evil = std::make_shared<Disrupter>(list, c.get());
    list.addObserver(a);
    list.addObserver(b);
    list.addObserver(evil);
    list.addObserver(c);
    list.addObserver(d);
    notify(list, 10);
    EXPECT_EQ(a->total, 10);
    EXPECT_EQ(b->total, -10);
    EXPECT_EQ(c->total, 0) << "removed before its turn";
    EXPECT_EQ(d->total, -10);
    EXPECT_FALSE(list.hasObserver(c.get()));

    list.removeObserver(evil.get());
    notify(list, 10);
    EXPECT_EQ(a->total, 20);
    EXPECT_EQ(d->total, -20);
}

TEST(ObserverListTest, ObserverRemovingItselfIsNotCalledAgain)
{
    ObserverList<Foo> list;
    auto a = std::make_shared<Adder>(1);
    auto self = std::make_shared<Disrupter>(list, nullptr);
    self->setDoomed(self.get());
    list.addObserver(self);
    list.addObserver(a);
    notify(list, 1);
    EXPECT_FALSE(list.hasObserver(self.get()));
    notify(list, 1);
    EXPECT_EQ(self->calls, 1);
    // The list no longer holds self in the second pass, but a hears both and sums 1 + 1.
    EXPECT_EQ(a->total, 2);
}

TEST(ObserverListTest, AddedDuringDeliveryIsCalledUnderAllButNotUnderExistingOnly)
{
    struct Case {
        ObserverListPolicy policy;
        int expectedFirstPass;
    } cases[] = {{ObserverListPolicy::All, 1}, {ObserverListPolicy::ExistingOnly, 0}};
    // Under All, late is reached in the pass that adds it, so its total goes 1, then 2. Under
    // ExistingOnly that pass ends before it, and the total goes 0, then 1.
    for (const Case& c : cases) {
        ObserverList<Foo> list(c.policy);
        auto late = std::make_shared<Adder>(1);
        auto adder = std::make_shared<AddInObserve>(list, late);
        list.addObserver(adder);
        notify(list, 1);
        EXPECT_EQ(late->total, c.expectedFirstPass) << "policy " << int(c.policy);
        notify(list, 1);
        EXPECT_EQ(late->total, c.expectedFirstPass + 1) << "policy " << int(c.policy);
    }
}

TEST(ObserverListTest, NestedDeliveryWithRemovalCompactsAfterTheOutermostPass)
{
    ObserverList<Foo> list;
    auto a = std::make_shared<Adder>(1), b = std::make_shared<Adder>(1);
    bool nested = false;
    struct Reentrant : Foo {
        std::function<void()> action;
        void observe(int) override { action(); }
    };
    auto reentrant = std::make_shared<Reentrant>();
    reentrant->action = [&] {
        // The nested notify reaches this observer again; without the guard it would recurse
        // without end.
        if (nested)
            return;
        nested = true;
        list.removeObserver(a.get());
        notify(list, 100); // a is gone already; b hears the nested pass
    };
    list.addObserver(a);
    list.addObserver(reentrant);
    list.addObserver(b);
    notify(list, 1);
    EXPECT_EQ(a->total, 1);
    // b gets 100 from the nested pass and then 1 when the outer pass goes on, while a had its 1
    // before it was removed.
    EXPECT_EQ(b->total, 101);
    EXPECT_FALSE(list.hasObserver(a.get()));
}

TEST(ObserverListTest, DestroyedObserverIsSkippedAndListDestroyedMidPassStopsSafely)
{
    ObserverList<Foo> list;
    auto a = std::make_shared<Adder>(1);
    list.addObserver(a);
    // This releases the last strong reference. The list then reports itself empty although
    // removeObserver was not called.
    a.reset();
    EXPECT_TRUE(list.empty());
    notify(list, 1); // Nothing to call; must not touch the dead observer.

    std::optional<ObserverList<Foo>> doomed(std::in_place);
    auto before = std::make_shared<Adder>(1), after = std::make_shared<Adder>(1);
    auto destroyer = std::make_shared<ListDestroyer>(doomed);
    doomed->addObserver(before);
    doomed->addObserver(destroyer);
    doomed->addObserver(after);
    // notify works on a reference to the list inside the optional, and that list ends when
    // destroyer is called. The pass must stop there without touching it again, so before has its 1
    // and after stays at 0.
    notify(*doomed, 1);
    EXPECT_FALSE(doomed.has_value());
    EXPECT_EQ(before->total, 1);
    EXPECT_EQ(after->total, 0);
}
