/*
 * Equality rules for buffered records, sharing one lookup that yields null for a wrong shape. Null
 * never matches, so malformed records come out different, not failing.
 */
#include "services/audience/AMSComparator.h"

namespace ams {
namespace {

const std::string* stringMember(const platform::Value& value, std::string_view key)
{
    const platform::Dictionary* dictionary = value.asDictionary();
    const platform::Value* member = dictionary ? dictionary->find(key) : nullptr;
    return member ? member->asString() : nullptr;
}

} // namespace

int AMSStandardComparator::compare(const AMSRecord& left, const AMSRecord& rh) const
{
    // The pointers are compared, not the values. Two null records count as different.
    return left && left == rh && left->createTime() == rh->createTime() ? 0 : 1;
}

int AMSStreamComparator::compare(const AMSRecord& left, const AMSRecord& rh) const
{
    auto uid = [](const AMSRecord& record) -> const std::string* {
        const platform::Array* list = record ? record->value().asArray() : nullptr;
        // Element 1 exists only in a list of two or more.
        return list && list->size() > 1 ? stringMember((*list)[1], "uid") : nullptr;
    };
    const std::string* a = uid(left);
    const std::string* b = uid(rh);
    return a && b && *a == *b ? 0 : 1;
}

int AMSSurveyComparator::compare(const AMSRecord& left, const AMSRecord& rh) const
{
    const std::string* a = left ? stringMember(left->value(), "SURVEY_OPERATIONS") : nullptr;
    const std::string* b = rh ? stringMember(rh->value(), "SURVEY_OPERATIONS") : nullptr;
    if (a && b && *a == *b)
        return 0;
    // Records lacking the key, or with different strings, are equal only when they are the same
    // object.
    return AMSStandardComparator().compare(left, rh);
}

} // namespace ams
