/*
 * Turns a status code into a sentence fit to show a user. A constant table pairs codes with fixed
 * English texts, and the lookup scans it from the top, building a hexadecimal text when nothing
 * matches. Every code therefore yields a non-empty string, success included, and no state changes
 * between calls.
 */
#include "StatusMessages.h"

#include <cstdio>
#include <iterator>

namespace platform {

namespace {

struct StatusText {
    // Compared for exact equality, so a success or failure code without its own row gets the
    // numeric text, not a general sentence.
    HRESULT code;
    // Points at a string literal, which lives as long as the program, so nothing here owns or
    // frees it.
    const char *text;
};

// One sentence per status that this layer or the address book library returns. The
// sentences speak of what the user was doing, not of the interface that failed.
constexpr StatusText kStatusTexts[] = {
    {S_OK, "The operation completed successfully"},
    {MAPI_W_ERRORS_RETURNED, "The operation completed, but some values could not be processed"},
    {MAPI_E_CALL_FAILED, "The address book operation failed"},
    {MAPI_E_INTERFACE_NOT_SUPPORTED, "The address book does not support the requested interface"},
    {MAPI_E_NO_ACCESS, "Access to the address book file was denied"},
    {MAPI_E_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation"},
    {MAPI_E_INVALID_PARAMETER, "An invalid parameter was passed to the address book"},
    {MAPI_E_DISK_FULL, "There is not enough space on the disk to save the address book"},
    {MAPI_E_NO_SUPPORT, "The address book does not support this operation"},
    {MAPI_E_UNKNOWN_FLAGS, "The address book does not recognise the options of the operation"},
    {MAPI_E_INVALID_ENTRYID, "The entry identifier is not valid for this address book"},
    {MAPI_E_BUSY, "The address book file is in use by another program"},
    {MAPI_E_NOT_FOUND, "The address book entry was not found"},
    {MAPI_E_CORRUPT_DATA, "The address book file is damaged"},
    {MAPI_E_BAD_VALUE, "A property value is not valid"},
    {MAPI_E_INVALID_TYPE, "A property has a type that is not valid for it"},
    {MAPI_E_INVALID_OBJECT, "The address book object is no longer valid"},
    {WAB_E_NOT_ADDRESS_BOOK, "The file is not an address book file"},
    {WAB_E_NEWER_FORMAT, "The address book file was written by a newer version of Quillfen"},
    {WAB_E_CANNOT_OPEN_FILE, "The address book file cannot be opened"},
    {WAB_E_UNSUPPORTED_MODE, "The address book file is in write-ahead log mode, which is not supported"},
    {WAB_E_RECOVERY_NEEDS_WRITE,
     "The address book file must be recovered from an interrupted save; the file and its folder must be writable to do so"},
};

} // namespace

std::string StatusMessage(HRESULT code)
{
    // The first match wins: if two names stood for the same value, only the earlier row's sentence
    // would be returned.
    for (const StatusText &entry : kStatusTexts) {
        if (entry.code == code)
            return entry.text;
    }
    // Ten characters of prefix, eight hex digits and the terminating zero take 19 bytes, so 32
    // leaves room.
    char text[32];
    // %x expects an unsigned argument, hence the cast; the precision pads with zeros, so 1 prints
    // as 00000001.
    std::snprintf(text, sizeof text, "OLE error %.8x", static_cast<unsigned>(code));
    return text;
}

} // namespace platform
