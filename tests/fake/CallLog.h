#pragma once
// The call log shared by all fakes of one address book: every call with its arguments,
// the failures armed for calls to come, and the count of live fake objects.

#include <string>
#include <vector>

#include "WabApiDefs.h"

namespace fake {

struct Call {
    std::string object; // "FakeProp#1"
    std::string method; // "SetProps"
    std::string args;   // "2,block#3"
    std::string result; // what the call handed out, when it is worth naming ("block#3")

    // "FakeProp#1.SetProps(2,block#3)"
    std::string Text() const;
};

class CallLog {
public:
    // Records a call and returns the status it must give: the armed failure when one
    // matches, else S_OK. A fake does nothing more when that status is a failure.
    HRESULT Enter(const std::string &object, const std::string &method, const std::string &args);
    // Names what the call recorded last handed out.
    void SetResult(const std::string &result);

    const std::vector<Call> &Calls() const { return calls_; }
    // The texts of all calls, or of those matching a selector: "SetProps" for that
    // method on any object, "FakeProp#1.SetProps" for one object's.
    std::vector<std::string> Texts() const;
    std::vector<std::string> Texts(const std::string &selector) const;
    int Count(const std::string &selector) const;
    void Clear() { calls_.clear(); }

    // The nth call matching the selector from now on (1 = the next one) returns
    // status; nth 0 fails every matching call until ClearFailures.
    void FailCall(const std::string &selector, HRESULT status, int nth = 1);
    void ClearFailures() { failures_.clear(); }

    // "kind#n", numbered per kind from 1 in order of creation.
    std::string NewName(const std::string &kind);
    void ObjectCreated() { ++liveObjects_; }
    void ObjectDestroyed() { --liveObjects_; }
    int LiveObjects() const { return liveObjects_; }

    static bool Matches(const Call &call, const std::string &selector);

private:
    struct Failure {
        std::string selector;
        HRESULT status;
        int remaining; // matching calls still to pass; 0 with every set means each one
        bool every;
    };

    std::vector<Call> calls_;
    std::vector<Failure> failures_;
    std::vector<std::pair<std::string, int>> kindCounts_;
    int liveObjects_ = 0;
};

// Formatting of arguments, shared by the fakes so that texts read alike.
std::string Hex(ULONG value);                     // "0x2"
std::string TagText(ULONG tag);                   // "3001001E"
std::string BytesText(ULONG cb, const BYTE *lpb); // "entry-3", or "0x01ff" when not printable, "empty"
std::string TagsText(const SPropTagArray *tags);  // "[0FFE0003 0FFF0102]", or "null"

} // namespace fake
