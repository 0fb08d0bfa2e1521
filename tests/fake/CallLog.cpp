/*
 * Records the calls made on fakes and decides which of them fail. Enter appends a call, then lets
 * the matching entries in failures_ count it; SetResult later amends the newest record, so it has
 * to run before another Enter. The free functions at the end format arguments as short text.
 */
#include "CallLog.h"

#include <algorithm>
#include <cstdio>

namespace fake {

std::string Call::Text() const
{
    return object + "." + method + "(" + args + ")";
}

HRESULT CallLog::Enter(const std::string &object, const std::string &method, const std::string &args)
{
    calls_.push_back(Call{object, method, args, {}});
    const Call &call = calls_.back();
    // Every armed failure counts the call, so that two armed for one method keep their
    // own numbering; the first one armed wins when both fire at once.
    HRESULT status = S_OK;
    for (Failure &failure : failures_) {
        if (!Matches(call, failure.selector))
            continue;
        // every is tested first, so a permanent failure never touches remaining. Armed with nth 2,
        // remaining drops to 1 on the first match, which passes, and to 0 on the second, which
        // fails.
        const bool fires = failure.every || --failure.remaining == 0;
        if (fires && status == S_OK)
            status = failure.status;
    }
    // A one-shot failure is spent once it has counted down, even when an earlier one supplied the
    // status.
    std::erase_if(failures_, [](const Failure &failure) { return !failure.every && failure.remaining <= 0; });
    return status;
}

void CallLog::SetResult(const std::string &result)
{
    if (!calls_.empty())
        calls_.back().result = result;
}

bool CallLog::Matches(const Call &call, const std::string &selector)
{
    return selector == call.method || selector == call.object + "." + call.method;
}

std::vector<std::string> CallLog::Texts() const
{
    std::vector<std::string> texts;
    for (const Call &call : calls_)
        texts.push_back(call.Text());
    return texts;
}

std::vector<std::string> CallLog::Texts(const std::string &selector) const
{
    std::vector<std::string> texts;
    for (const Call &call : calls_) {
        if (Matches(call, selector))
            texts.push_back(call.Text());
    }
    return texts;
}

int CallLog::Count(const std::string &selector) const
{
    return static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call &call) { return Matches(call, selector); }));
}

void CallLog::FailCall(const std::string &selector, HRESULT status, int nth)
{
    failures_.push_back(Failure{selector, status, nth, nth <= 0});
}

std::string CallLog::NewName(const std::string &kind)
{
    // A new kind starts at 0 and is raised before use, giving #1. Clear leaves these counts alone,
    // so names stay unique after the calls are dropped.
    auto it = std::find_if(kindCounts_.begin(), kindCounts_.end(), [&](const auto &k) { return k.first == kind; });
    if (it == kindCounts_.end())
        it = kindCounts_.insert(kindCounts_.end(), {kind, 0});
    return kind + "#" + std::to_string(++it->second);
}

std::string Hex(ULONG value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string TagText(ULONG tag)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(tag));
    return text;
}

std::string BytesText(ULONG cb, const BYTE *lpb)
{
    // The count decides first: zero bytes read as empty even when the pointer is null.
    if (cb == 0 || lpb == nullptr)
        return cb == 0 ? "empty" : "null";
    // Spaces and commas count as unprintable, as a comma also separates arguments in the log; the
    // three bytes of a,b come out as 0x612c62.
    const bool printable = std::all_of(lpb, lpb + cb, [](BYTE b) { return b > 0x20 && b < 0x7F && b != ','; });
    if (printable)
        return std::string(reinterpret_cast<const char *>(lpb), cb);
    std::string text = "0x";
    for (ULONG i = 0; i < cb; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(lpb[i]));
        text += pair;
    }
    return text;
}

std::string TagsText(const SPropTagArray *tags)
{
    if (tags == nullptr)
        return "null";
    std::string text = "[";
    for (ULONG i = 0; i < tags->cValues; ++i) {
        if (i > 0)
            text += " ";
        text += TagText((&tags->aulPropTag[0])[i]);
    }
    return text + "]";
}

} // namespace fake
