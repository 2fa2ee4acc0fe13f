#pragma once
// Facts about the running application the crash kit's objects ask for.
//
// Thread: any.

// True when the main bundle describes an application extension: an "NSExtension" dictionary holding
// a string "NSExtensionPointIdentifier".
bool MDYApplicationIsExtension();
