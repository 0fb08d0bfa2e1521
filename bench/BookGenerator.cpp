/*
 * Fills an address book with made-up entries whose texts and list members all come from one seeded
 * random stream. Each entry is inserted first, because the key it returns is needed to write its
 * properties, sort name and index rows. Contacts are written before lists, since the lists draw
 * their members from the contacts' keys. Adding, dropping or reordering a draw changes everything
 * generated after it, even with the same seed.
 */
#include "BookGenerator.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <vector>

#include "Book.h"

namespace bench {

// WriteContact pairs this array with the texts by index, and takes the sort name from position 0,
// so the display name must stay first.
const std::array<ULONG, 23> kContactFields{
    PR_DISPLAY_NAME,          PR_GIVEN_NAME,           PR_SURNAME,
    PR_EMAIL_ADDRESS,         PR_COMPANY_NAME,         PR_PROFESSION,
    PR_BUSINESS_TELEPHONE_NUMBER, PR_HOME_TELEPHONE_NUMBER, PR_MOBILE_TELEPHONE_NUMBER,
    PR_BUSINESS_FAX_NUMBER,   PR_STREET_ADDRESS,       PR_LOCALITY,
    PR_STATE_OR_PROVINCE,     PR_POSTAL_CODE,          PR_COUNTRY,
    PR_HOME_ADDRESS_STREET,   PR_HOME_ADDRESS_CITY,    PR_HOME_ADDRESS_STATE_OR_PROVINCE,
    PR_HOME_ADDRESS_POSTAL_CODE, PR_HOME_ADDRESS_COUNTRY, PR_PERSONAL_HOME_PAGE,
    PR_BUSINESS_HOME_PAGE,    PR_COMMENT,
};

namespace {

using addrbook::Book;
using addrbook::BytesProp;
using addrbook::EntryKind;
using addrbook::RecordKey;

const char *const kSyllables[] = {"an", "bel", "cor", "da", "el", "fin", "gar", "hol", "is", "jo",
                                  "ka", "lin", "mor", "na", "os", "pe", "quin", "ra", "sol", "ta"};

// Passed by reference throughout: a copy would carry its own generator state and repeat the same
// draws.
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : random_(seed) {}

    // Needs at least one syllable, because the first letter is then capitalised: "an" and "bel"
    // give "Anbel". The arithmetic relies on the syllables being lower-case ASCII.
    std::string Word(int syllables)
    {
        std::string word;
        for (int i = 0; i < syllables; ++i)
            word += kSyllables[random_() % std::size(kSyllables)];
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        return word;
    }
    // The result is text, so leading zeros are kept and the length is exactly the count.
    std::string Digits(int count)
    {
        std::string digits;
        for (int i = 0; i < count; ++i)
            digits += static_cast<char>('0' + random_() % 10);
        return digits;
    }
    std::mt19937 &Random() { return random_; }

private:
    std::mt19937 random_;
};

// Values for the 23 fields, in the order of kContactFields.
std::array<std::string, 23> ContactTexts(TextMaker &make)
{
    const std::string given = make.Word(2);
    const std::string surname = make.Word(3);
    const std::string company = make.Word(2) + " Ltd";
    const std::string city = make.Word(2);
    const std::string lower = given + "." + surname;
    // The mobile number's fixed 7 plus nine digits matches the ten digits of the other numbers.
    // Every syllable has at least two letters, so the first four characters of the company never
    // reach the space before "Ltd".
    return {given + " " + surname, given, surname, lower + "@example.org", company, make.Word(3),
            "+44 " + make.Digits(10), "+44 " + make.Digits(10), "+44 7" + make.Digits(9), "+44 " + make.Digits(10),
            make.Digits(2) + " " + make.Word(2) + " Street", city, make.Word(2), make.Digits(5), "United Kingdom",
            make.Digits(3) + " " + make.Word(3) + " Road", city, make.Word(2), make.Digits(5), "United Kingdom",
            "https://" + make.Word(2) + ".example.org/", "https://" + company.substr(0, 4) + ".example.com/",
            "Met at " + make.Word(3) + " in " + make.Digits(4)};
}

RecordKey WriteContact(Book &book, TextMaker &make)
{
    const RecordKey key = book.InsertEntry(EntryKind::MailUser);
    const auto texts = ContactTexts(make);
    addrbook::PropSet props;
    for (std::size_t i = 0; i < kContactFields.size(); ++i)
        props.Put(BytesProp(kContactFields[i], texts[i]));
    for (const addrbook::Prop &prop : props)
        book.WriteProp(key, prop);
    book.SetSortName(key, texts[0]);
    book.IndexEntry(key, props);
    return key;
}

void WriteList(Book &book, TextMaker &make, const std::vector<RecordKey> &contacts, int members)
{
    const RecordKey key = book.InsertEntry(EntryKind::DistList);
    const std::string name = make.Word(3) + " group";
    addrbook::PropSet props;
    props.Put(BytesProp(PR_DISPLAY_NAME, name));
    props.Put(BytesProp(PR_COMMENT, "Generated list " + make.Digits(6)));
    for (const addrbook::Prop &prop : props)
        book.WriteProp(key, prop);
    book.SetSortName(key, name);
    book.IndexEntry(key, props);
    std::vector<RecordKey> chosen;
    // Sampling picks without repeats, so a list holds no contact twice and gets at most as many
    // members as there are contacts. It keeps the contacts' order, hence the shuffle afterwards.
    std::sample(contacts.begin(), contacts.end(), std::back_inserter(chosen), members, make.Random());
    std::shuffle(chosen.begin(), chosen.end(), make.Random());
    for (const RecordKey member : chosen)
        book.InsertMember(key, member);
}

} // namespace

void GenerateBook(const std::string &path, const BookShape &shape)
{
    // Does nothing when no file is there, but throws on other errors.
    std::filesystem::remove(path);
    auto book = Book::Open(path);
    TextMaker make(shape.seed);
    auto transaction = book->BeginWrite();
    std::vector<RecordKey> contacts;
    // The count must not be negative: the cast would turn it into a huge size.
    contacts.reserve(static_cast<std::size_t>(shape.contacts));
    for (int i = 0; i < shape.contacts; ++i)
        contacts.push_back(WriteContact(*book, make));
    for (int i = 0; i < shape.lists; ++i)
        WriteList(*book, make, contacts, shape.membersPerList);
    transaction.Commit();
}

} // namespace bench
