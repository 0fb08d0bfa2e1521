#include "MemberEntry.h"

#include <optional>

#include "EntryState.h"
#include "PropOutput.h"
#include "Status.h"

namespace addrbook {

MemberEntry::MemberEntry(std::shared_ptr<Book> book, RecordKey list, EntryAddress member)
    : book_(std::move(book)), list_(list), member_(member)
{
}

HRESULT MemberEntry::SaveChanges(ULONG flags)
{
    return Guard([&] {
        const bool staysWritable = StaysWritable(flags);
        Require(writable_, MAPI_E_NO_ACCESS);
        std::optional<WriteTransaction> transaction;
        book_->BeginOneStatementWrite(transaction);
        // Either side may have been deleted since the entry was made: one statement
        // checks both as it adds, and only when it added nothing is it asked why.
        if (!book_->InsertMemberOfKind(list_, member_.key, member_.kind)) {
            Require(book_->KindOf(list_) == EntryKind::DistList, MAPI_E_NOT_FOUND);
            Require(book_->KindOf(member_.key) == member_.kind, MAPI_E_NOT_FOUND);
            // Both are what they were: it was a member already, and nothing is to add.
        }
        if (transaction)
            transaction->Commit();
        writable_ = staysWritable;
        return S_OK;
    });
}

HRESULT MemberEntry::GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values)
{
    return Guard([&] {
        Require(count != nullptr && values != nullptr, MAPI_E_INVALID_PARAMETER);
        *count = 0;
        *values = nullptr;
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        PropSet props;
        props.Put(BytesProp(PR_ENTRYID, EntryIdString(book_->Id(), member_)));
        props.Put(NumberProp(PR_OBJECT_TYPE, static_cast<LONG>(member_.kind)));
        return BuildPropArray(MergeViews({&props}), tags, count, values);
    });
}

HRESULT MemberEntry::SetProps(ULONG, LPSPropValue, LPSPropProblemArray *problems)
{
    if (problems != nullptr)
        *problems = nullptr;
    return MAPI_E_NO_ACCESS;
}

} // namespace addrbook
