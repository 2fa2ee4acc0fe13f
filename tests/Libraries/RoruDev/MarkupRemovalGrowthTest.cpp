// Markup removal must stay linear in the text. What it allocates is the step count that shows it:
// a removal that rebuilt the text once per tag allocated the whole text again for every tag, so the
// bytes it asked for grew with tags × length; a linear one asks for a few copies of the text at most.
// This program's operator new counts what the calling thread asks for while a counter is open.

#include "Libraries/RoruDev/String+Extension.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {

thread_local bool tCounting = false;
thread_local std::size_t tAllocatedBytes = 0;

void* allocate(std::size_t size)
{
    if (tCounting)
        tAllocatedBytes += size;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// The bytes this thread asks operator new for during the counter's life.
class AllocationCounter {
public:
    AllocationCounter()
    {
        tAllocatedBytes = 0;
        tCounting = true;
    }
    ~AllocationCounter() { tCounting = false; }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t bytes() const { return tAllocatedBytes; }
};

// Forecast text of `tags` tags: bold place names, paragraphs, line breaks, links and entities.
std::string textWithTags(std::size_t tags)
{
    static const char* const kPieces[] = {
        "<p>", "<strong>", "Oslo og Akershus:", "</strong>", " Sørvest frisk bris&nbsp;10, ", "<br/>",
        "<a href=\"/varsel/kuling\">", "kuling", "</a>", " om kvelden.", "</p>",
    };
    std::string text;
    for (std::size_t i = 0, written = 0; written < tags; i = (i + 1) % std::size(kPieces)) {
        text += kPieces[i];
        written += kPieces[i][0] == '<';
    }
    return text;
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

// The counter sees the text being built, so it counts what it should.
TEST(MarkupRemovalGrowthTest, TheCounterCountsTheThreadsAllocations)
{
    AllocationCounter counter;
    const std::string text = textWithTags(100);
    EXPECT_GE(counter.bytes(), text.size());
}

// From 10 to 10 000 tags the bytes asked for stay within a few times the text's length. Rebuilding
// the text per tag asked for about tags × length: 5 000 times the length at the largest size.
TEST(MarkupRemovalGrowthTest, AllocatesInProportionToTheTextNotToTagsTimesText)
{
    for (const std::size_t tags : {10U, 1'000U, 10'000U}) {
        SCOPED_TRACE(std::to_string(tags) + " tags");
        const std::string text = textWithTags(tags);
        std::string plain;
        std::size_t bytes = 0;
        {
            AllocationCounter counter;
            plain = stringByRemovingMarkup(text);
            bytes = counter.bytes();
        }
        EXPECT_EQ(plain.find('<'), std::string::npos);
        EXPECT_LE(bytes, 8 * text.size() + 4096);
    }
}

} // namespace
