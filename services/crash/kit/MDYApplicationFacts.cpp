/*
 * Looks the entry up in the main bundle on each call; a missing or mistyped value gives false.
 */
#include "services/crash/kit/MDYApplicationFacts.h"

#include "platform/foundation/Bundle.h"

bool MDYApplicationIsExtension()
{
    const platform::Value extension = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("NSExtension");
    return extension.isDictionary() && extension["NSExtensionPointIdentifier"].isString();
}
