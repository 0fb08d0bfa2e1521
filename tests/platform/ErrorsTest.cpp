/*
 * Pins down the error texts and the exceptions that carry them. StatusMessage turns a status into
 * a sentence, CheckStatus throws an EWabError with that code and sentence, and the conversion and
 * list errors build their texts from the bad value. The last tests cover ObjectList, whose index
 * errors use the same list message. Changing a wording therefore means changing the expectation
 * here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Errors.h"
#include "ObjectList.h"
#include "StatusMessages.h"

namespace {

using platform::StatusMessage;

// Every status that the address book interface header declares.
const std::vector<HRESULT> kDeclaredStatuses = {
    S_OK,
    MAPI_W_ERRORS_RETURNED,
    MAPI_E_CALL_FAILED,
    MAPI_E_INTERFACE_NOT_SUPPORTED,
    MAPI_E_NO_ACCESS,
    MAPI_E_NOT_ENOUGH_MEMORY,
    MAPI_E_INVALID_PARAMETER,
    MAPI_E_DISK_FULL,
    MAPI_E_NO_SUPPORT,
    MAPI_E_UNKNOWN_FLAGS,
    MAPI_E_INVALID_ENTRYID,
    MAPI_E_BUSY,
    MAPI_E_NOT_FOUND,
    MAPI_E_CORRUPT_DATA,
    MAPI_E_BAD_VALUE,
    MAPI_E_INVALID_TYPE,
    MAPI_E_INVALID_OBJECT,
    WAB_E_NOT_ADDRESS_BOOK,
    WAB_E_NEWER_FORMAT,
    WAB_E_CANNOT_OPEN_FILE,
    WAB_E_UNSUPPORTED_MODE,
    WAB_E_RECOVERY_NEEDS_WRITE,
};

// The list above is kept by hand: a new status is covered once it is added there.
TEST(StatusMessages, EveryDeclaredStatusHasItsOwnSentence)
{
    std::set<std::string> seen;
    for (const HRESULT code : kDeclaredStatuses) {
        const std::string text = StatusMessage(code);
        // rfind with position 0 can match at the start of the text alone, so npos means that the
        // sentence does not begin like the fallback.
        EXPECT_EQ(text.rfind("OLE error", 0), std::string::npos) << std::hex << code;
        // insert reports false for a text already in the set, which exposes two codes with one
        // sentence.
        EXPECT_TRUE(seen.insert(text).second) << "shared sentence: " << text;
    }
}

TEST(StatusMessages, TheSentencesUsersMeet)
{
    const std::vector<std::pair<HRESULT, std::string>> cases = {
        {MAPI_E_NOT_FOUND, "The address book entry was not found"},
        {MAPI_E_BUSY, "The address book file is in use by another program"},
        {WAB_E_NOT_ADDRESS_BOOK, "The file is not an address book file"},
        {MAPI_E_CORRUPT_DATA, "The address book file is damaged"},
        {WAB_E_NEWER_FORMAT, "The address book file was written by a newer version of Quillfen"},
        {WAB_E_UNSUPPORTED_MODE, "The address book file is in write-ahead log mode, which is not supported"},
        {WAB_E_RECOVERY_NEEDS_WRITE, "The address book file must be recovered from an interrupted save; the file and "
                                     "its folder must be writable to do so"},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(StatusMessage(code), text);
}

// The code is written as eight lower-case digits padded with zeros, so 1 becomes 00000001. A code
// needs no high bit to get this text.
TEST(StatusMessages, OtherCodesFallBackToTheirHexadecimalCode)
{
    EXPECT_EQ(StatusMessage(static_cast<HRESULT>(0x80041234)), "OLE error 80041234");
    EXPECT_EQ(StatusMessage(static_cast<HRESULT>(0xDEADBEEF)), "OLE error deadbeef");
    EXPECT_EQ(StatusMessage(1), "OLE error 00000001");
}

TEST(Errors, AddressBookErrorCarriesCodeAndSentence)
{
    const platform::EWabError error(MAPI_E_BUSY);
    EXPECT_EQ(error.Code(), MAPI_E_BUSY);
    // The right side is a std::string, so the characters are compared and not two addresses.
    EXPECT_EQ(error.what(), StatusMessage(MAPI_E_BUSY));
}

TEST(Errors, FailureCheckRaisesOnlyForTheHighBit)
{
    // 0x7FFFFFFF is the largest value with the high bit clear. MAPI_W_ERRORS_RETURNED is a warning
    // and must pass as well.
    for (const HRESULT passing : {S_OK, MAPI_W_ERRORS_RETURNED, HRESULT{0x7FFFFFFF}})
        EXPECT_NO_THROW(platform::CheckStatus(passing)) << std::hex << passing;
    for (const HRESULT failing : {MAPI_E_NOT_FOUND, static_cast<HRESULT>(0x80041234)}) {
        try {
            platform::CheckStatus(failing);
            // Reached when CheckStatus returns normally. It records the failure without leaving
            // the loop, so the next code is still tried.
            ADD_FAILURE() << "no error for " << std::hex << failing;
        } catch (const platform::EWabError &error) {
            EXPECT_EQ(error.Code(), failing);
            EXPECT_EQ(error.what(), StatusMessage(failing));
        }
    }
}

TEST(Errors, ConversionAndListMessages)
{
    EXPECT_STREQ(platform::EConvertError("4x2").what(), "'4x2' is not a valid integer value");
    EXPECT_STREQ(platform::EListError(-1).what(), "List index out of bounds (-1)");
    EXPECT_STREQ(platform::EListError(7).what(), "List index out of bounds (7)");
}

// The list holds pointers to stack variables, so removing and clearing must not destroy what they
// point to. Add and Remove return the index concerned, and Remove gives -1 for an absent item.
// After b goes, c moves from index 2 to 1, and after Delete(0) to 0.
TEST(ObjectList, KeepsOrderAndIdentity)
{
    int a = 1, b = 2, c = 3;
    platform::ObjectList<int> list;
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(&b), 1);
    EXPECT_EQ(list.Add(&c), 2);
    EXPECT_EQ(list.IndexOf(&c), 2);
    EXPECT_EQ(list.Remove(&b), 1);
    EXPECT_EQ(list.Remove(&b), -1);
    // An assertion that stops the test, because the next line reads index 1.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(1), &c);
    list.Delete(0);
    EXPECT_EQ(list.Items(0), &c);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(ObjectList, IndexOutOfRangeRaisesWithTheIndex)
{
    int a = 1, b = 2;
    platform::ObjectList<int> list;
    list.Add(&a);
    list.Add(&b);
    // With two items the valid indexes are 0 and 1, so -1 and 2 lie just outside on either side.
    for (const int bad : {-1, 2, 100}) {
        const std::string expected = "List index out of bounds (" + std::to_string(bad) + ")";
        EXPECT_THROW(
            {
                try {
                    list.Items(bad);
                } catch (const platform::EListError &error) {
                    EXPECT_EQ(error.what(), expected);
                    // Rethrown so that the surrounding EXPECT_THROW still sees the exception; the
                    // inner catch is there to compare the text.
                    throw;
                }
            },
            platform::EListError);
        EXPECT_THROW(list.Delete(bad), platform::EListError);
    }
    // Refused deletions must leave both items in place.
    EXPECT_EQ(list.Count(), 2);
}

} // namespace
