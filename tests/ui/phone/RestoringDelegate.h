#pragma once
// An application delegate for restoration tests: saves `root` as the window's root when the
// application goes to the background and keeps what the next launch decodes in `restored`.

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>

struct RestoringDelegate : platform::ApplicationDelegate {
    bool shouldSaveApplicationState(platform::Application&, platform::KeyedArchiver&) override { return true; }
    bool shouldRestoreApplicationState(platform::Application&, platform::KeyedUnarchiver&) override { return true; }
    void willEncodeRestorableState(platform::Application&, platform::KeyedArchiver& coder) override
    {
        coder.encodeObject(platform::CodedObject(root), "RootVC");
    }
    void didDecodeRestorableState(platform::Application&, platform::KeyedUnarchiver& coder) override
    {
        restored = coder.decodeObjectOfClassForKey<platform::ViewController>("RootVC");
    }
    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<platform::ViewController> restored;
};
