#include "NameOrder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

// ICU keeps the rules it has loaded, and their caches, for the rest of the process: only
// a cleanup of the whole process frees them, which a library cannot ask for while its
// program may use ICU too. So ICU stays loaded when this library is unloaded, rather
// than go and leave its caches as memory that nothing holds.
void KeepIcuLoaded()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ucol_open), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

std::unique_ptr<NameCollation> NameCollation::ForUser()
{
    [[maybe_unused]] static const bool icuKept = (KeepIcuLoaded(), true);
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
        if (needed == 0) { // no key to be had: the text sorts first
            keys.resize(at + 1);
            keys[at] = '\0';
            return;
        }
        if (needed <= room) {
            keys.resize(at + needed);
            return;
        }
        room = needed;
    }
}

void NameSort::Add(RecordRef ref, std::string_view name)
{
    if (rows_.empty() || rows_.back().kind != ref.kind)
        runStarts_.push_back(rows_.size());
    rows_.push_back({ref.key, keys_.size(), ref.kind});
    collation_.AppendKey(name, keys_);
}

std::vector<RecordRef> NameSort::Sorted()
{
    const char *const keys = keys_.data();
    const auto before = [keys](const Row &a, const Row &b) {
        const int names = std::strcmp(keys + a.keyAt, keys + b.keyAt);
        return names != 0 ? names < 0 : a.key < b.key;
    };
    runStarts_.push_back(rows_.size());
    for (std::size_t run = 0; run + 1 < runStarts_.size(); ++run)
        std::sort(rows_.begin() + static_cast<std::ptrdiff_t>(runStarts_[run]),
                  rows_.begin() + static_cast<std::ptrdiff_t>(runStarts_[run + 1]), before);
    std::vector<RecordRef> refs;
    refs.reserve(rows_.size());
    for (const Row &row : rows_)
        refs.push_back({row.key, row.kind});
    return refs;
}

} // namespace addrbook
