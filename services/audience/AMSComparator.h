#pragma once
// AMSComparator: decides when two buffered records count as the same one. compare answers 0 for
// "equal" and 1 otherwise (the buffer's convention).
//
//   AMSStandardComparator  the same record object (identity) with the same creation time
//   AMSStreamComparator    both values are lists whose element 1 is a dictionary with equal "uid"
//                          strings
//   AMSSurveyComparator    both values are dictionaries with equal "SURVEY_OPERATIONS" strings;
//                          otherwise the standard rule
//
// Thread: any (no state).

#include "services/audience/AMSBufferObject.h"

namespace ams {

class AMSComparator {
public:
    virtual ~AMSComparator() = default;
    virtual int compare(const AMSRecord& left, const AMSRecord& rh) const = 0;
};

class AMSStandardComparator final : public AMSComparator {
public:
    int compare(const AMSRecord& left, const AMSRecord& rh) const override;
};

class AMSStreamComparator final : public AMSComparator {
public:
    // Records of another shape are not equal (rather than outside the contract).
    int compare(const AMSRecord& left, const AMSRecord& rh) const override;
};

class AMSSurveyComparator final : public AMSComparator {
public:
    int compare(const AMSRecord& left, const AMSRecord& rh) const override;
};

} // namespace ams
