// Pages a web view is given: the image references read from their markup.

#include "fuzz/FuzzSupport.h"
#include "platform/ui/WebView.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string html(reinterpret_cast<const char*>(data), size);
    for (const std::string& reference : platform::WebView::imageReferences(html))
        fuzz::require(reference.size() <= html.size() && html.find(reference) != std::string::npos,
                      "an image reference that the page does not hold");
    return 0;
}
