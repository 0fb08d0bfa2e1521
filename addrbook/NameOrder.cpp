#include "NameOrder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

namespace addrbook {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// The locale as the C library's collation reads the environment, whether or not the
// system has that locale installed: ICU carries the rules of every language itself.
std::string CollatingLocale()
{
    for (const char *variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

// ICU's name of a POSIX locale ("sv_SE.UTF-8" is "sv_SE"); empty, for the root
// collation, where it names no language. ICU's own default would take C for American
// English with the order of the code points, the very order a user finds wrong.
std::string IcuLocale(const std::string &posix)
{
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_canonicalize(posix.c_str(), canonical, sizeof canonical, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return {};
    const std::string_view name(canonical);
    return name == "c" || name == "posix" ? std::string() : std::string(name);
}

} // namespace

std::unique_ptr<NameCollation> NameCollation::ForUser()
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator *collator = ucol_open(IcuLocale(CollatingLocale()).c_str(), &status);
    if (U_FAILURE(status)) {
        ucol_close(collator);
        return nullptr;
    }
    ucol_setStrength(collator, UCOL_SECONDARY);
    return std::unique_ptr<NameCollation>(new NameCollation(collator));
}

NameCollation::NameCollation(UCollator *collator) : collator_(collator) {}

NameCollation::~NameCollation() { ucol_close(collator_); }

void NameCollation::AppendKey(std::string_view utf8, std::string &keys)
{
    // A name has at most one UTF-16 unit for each of its bytes.
    text_.resize(std::max<std::size_t>(utf8.size(), 1));
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(text_.data(), static_cast<int32_t>(text_.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), kReplacement, nullptr, &status);
    if (U_FAILURE(status))
        length = 0; // a name too long for ICU sorts first rather than failing the table
    const std::size_t at = keys.size();
    std::size_t room = 2 * static_cast<std::size_t>(length) + 16;
    for (;;) {
        keys.resize(at + room);
        const auto needed = static_cast<std::size_t>(ucol_getSortKey(
            collator_, text_.data(), length, reinterpret_cast<uint8_t *>(keys.data() + at), static_cast<int32_t>(room)));
        if (needed <= room) {
            // Without the terminating zero, which no key has inside it: a shorter key
            // that is the start of a longer one sorts first either way.
            keys.resize(at + (needed > 0 ? needed - 1 : 0));
            return;
        }
        room = needed;
    }
}

void NameSort::Add(RecordRef ref, std::string_view name)
{
    const std::size_t run = rows_.empty() ? 0 : rows_.back().run + (rows_.back().ref.kind != ref.kind ? 1 : 0);
    const std::size_t at = keys_.size();
    collation_.AppendKey(name, keys_);
    rows_.push_back({ref, run, at, keys_.size() - at});
}

std::vector<RecordRef> NameSort::Sorted() const
{
    std::vector<const Row *> order;
    order.reserve(rows_.size());
    for (const Row &row : rows_)
        order.push_back(&row);
    const auto key = [this](const Row *row) { return std::string_view(keys_).substr(row->keyAt, row->keyLength); };
    std::sort(order.begin(), order.end(), [&](const Row *a, const Row *b) {
        if (a->run != b->run)
            return a->run < b->run;
        const int names = key(a).compare(key(b));
        return names != 0 ? names < 0 : a->ref.key < b->ref.key;
    });
    std::vector<RecordRef> refs;
    refs.reserve(order.size());
    for (const Row *row : order)
        refs.push_back(row->ref);
    return refs;
}

} // namespace addrbook
