#pragma once
// The property methods shared by mail users and lists, over their EntryState, and the
// mail user itself, which has nothing more.

#include <utility>

#include "EntryState.h"
#include "RefCounted.h"
#include "Status.h"

namespace addrbook {

template <class Interface>
class EntryObject : public RefCounted<Interface> {
public:
    HRESULT SaveChanges(ULONG flags) override
    {
        return Guard([&] {
            state_.SaveChanges(flags);
            return S_OK;
        });
    }

    HRESULT GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        return Guard([&] { return state_.GetProps(tags, flags, count, values); });
    }

    HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray *problems) override
    {
        return Guard([&] {
            state_.SetProps(count, values, problems);
            return S_OK;
        });
    }

protected:
    explicit EntryObject(EntryState state) : state_(std::move(state)) {}

    EntryState state_;
};

class MailUser final : public EntryObject<IMailUser> {
public:
    explicit MailUser(EntryState state) : EntryObject(std::move(state)) {}
};

} // namespace addrbook
