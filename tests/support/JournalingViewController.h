#pragma once
// JournalingViewController: a test controller that writes each life-cycle call to a shared journal
// under its name ("Places willAppear"), so a test can check the order in which a container calls
// its children. Its title is its name. Header only: suites using it link the UI library.

#include "platform/ui/ViewController.h"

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
    void viewDidLoad() override { journal_.push_back(name_ + " didLoad"); }
    void viewWillAppear(bool) override { journal_.push_back(name_ + " willAppear"); }
    void viewDidAppear(bool) override { journal_.push_back(name_ + " didAppear"); }
    void viewWillDisappear(bool) override { journal_.push_back(name_ + " willDisappear"); }
    void viewDidDisappear(bool) override { journal_.push_back(name_ + " didDisappear"); }

private:
    std::string name_;
    Journal& journal_;
};

} // namespace platform::testing
