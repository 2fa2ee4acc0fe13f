/*
 * Passes the type information of a struct, a built-in type and a template to unqualifiedTypeName()
 * and compares the text, in which only the outermost name loses its namespaces.
 */
#include "platform/core/TypeName.h"

#include <gtest/gtest.h>

namespace outer::inner {
struct Widget {};
template <typename T> struct Box {};
} // namespace outer::inner

namespace {

TEST(TypeNameTest, DropsNamespacesAndKeepsPlainNames)
{
    EXPECT_EQ(platform::unqualifiedTypeName(typeid(outer::inner::Widget)), "Widget");
    EXPECT_EQ(platform::unqualifiedTypeName(typeid(int)), "int");
    // A template's arguments keep their own qualifiers.
    EXPECT_EQ(platform::unqualifiedTypeName(typeid(outer::inner::Box<outer::inner::Widget>)),
              "Box<outer::inner::Widget>");
}

} // namespace
