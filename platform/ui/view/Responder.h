#pragma once
// Responder: an object in the chain that touches and typing travel along. A view's next responder is
// its superview (or the object set with setNextResponder, as a controller of the view does); the
// window ends the chain.
//
// The touch hooks pass the touches on to the next responder unless overridden, so a view that does
// not handle touches lets its superview see them.
//
// Thread: main thread.

#include "platform/ui/view/Event.h"

#include <memory>
#include <string_view>

namespace platform {

class Responder {
public:
    virtual ~Responder() = default;

    virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Make this the window's first responder. Returns whether it is now; false when it cannot become
    // one or is not in a window.
    virtual bool becomeFirstResponder() { return false; }
    // Returns whether it gave up the role (true when it did not have it).
    virtual bool resignFirstResponder() { return true; }
    virtual bool isFirstResponder() const { return false; }
};

// What a responder that takes typed text offers (a text field, a search bar).
class KeyInput {
public:
    virtual ~KeyInput() = default;
    virtual bool hasText() const = 0;
    virtual void insertText(std::string_view text) = 0;
    virtual void deleteBackward() = 0;
};

} // namespace platform
