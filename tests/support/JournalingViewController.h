#pragma once
// JournalingViewController: a test controller that writes each life-cycle call to a shared journal
// under its name ("Places willAppear"), so a test can check the order in which a container calls
// its children. Its title is its name. Header only: suites using it link the UI library.

#include "platform/ui/controllers/ViewController.h"

#include <string>
#include <vector>

namespace platform::testing {

using Journal = std::vector<std::string>;

class JournalingViewController : public platform::ViewController {
public:
    JournalingViewController(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal)
    {
        setTitle(name_);
    }
    void viewDidLoad() override { write("didLoad"); }
    void viewWillAppear(bool) override { write("willAppear"); }
    void viewDidAppear(bool) override { write("didAppear"); }
    void viewWillDisappear(bool) override { write("willDisappear"); }
    void viewDidDisappear(bool) override { write("didDisappear"); }

protected:
    // Writes "<name> <entry>" to the journal; for subclasses that journal more calls.
    void write(const std::string& entry) { journal_.push_back(name_ + " " + entry); }

private:
    std::string name_;
    Journal& journal_;
};

} // namespace platform::testing
