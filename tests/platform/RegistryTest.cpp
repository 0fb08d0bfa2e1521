/*
 * Pins down a registry kept in text hive files from three sides: the Windows-style calls that
 * open, query and close keys, the direct read and write functions, and the raw text of the files.
 * The fixture redirects both hives into a fresh temporary folder, so its tests start without hive
 * files. They either write values and read them back, or plant hive text by hand to see what the
 * parser keeps. Direct reads return strings without a terminating zero while the query call adds
 * one, hence the differing expectations. The last test drops the redirection to check the default
 * locations.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Registry.h"
#include "TestSupport.h"

namespace {

using platform::Hive;
using platform::RegValue;

// Copies by the string's length, not up to a zero, so an expected value can contain its
// terminating zero.
std::vector<BYTE> Bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

// What RegQueryValueExA hands back for one value, read as a caller of the platform
// would: open, ask for the size, read, close.
struct Queried {
    LSTATUS status = ERROR_SUCCESS;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Returns at once when the open fails, since there is no handle to close then. The type comes from
// the first query only. Failures are handed back as a status because gtest's ASSERT macros cannot
// be used in a function that returns a value.
Queried Query(HKEY root, const char *key, const char *name)
{
    Queried result;
    HKEY handle = nullptr;
    result.status = RegOpenKeyExA(root, key, 0, KEY_READ, &handle);
    if (result.status != ERROR_SUCCESS)
        return result;
    DWORD size = 0;
    result.status = RegQueryValueExA(handle, name, nullptr, &result.type, nullptr, &size);
    if (result.status == ERROR_SUCCESS) {
        result.data.resize(size);
        // For a value without bytes the vector is empty and its data() may be null; the call is
        // then one more size query and still succeeds.
        result.status = RegQueryValueExA(handle, name, nullptr, nullptr, result.data.data(), &size);
    }
    EXPECT_EQ(RegCloseKey(handle), ERROR_SUCCESS);
    return result;
}

class Registry : public testing::Test {
protected:
    void SetUp() override { platform::RedirectHives(folder_.Path()); }
    void TearDown() override { platform::RedirectHives({}); }

    // A failed ASSERT here leaves only this helper, not the test that called it; the failure is
    // recorded and the test goes on.
    void Write(Hive hive, const std::string &key, const std::string &name, const RegValue &value)
    {
        std::string error;
        ASSERT_TRUE(platform::WriteRegistryValue(hive, key, name, value, &error)) << error;
    }
    // Replaces the whole file. Binary mode keeps carriage returns and zero bytes as given, and the
    // temporary stream is closed at the end of the statement, so the text is on disk before the
    // next read.
    static void WriteHiveText(Hive hive, const std::string &text)
    {
        std::ofstream(platform::HivePath(hive), std::ios::binary) << text;
    }
    // Gives an empty string when the file cannot be opened, so an empty result does not prove that
    // the hive exists.
    static std::string HiveText(Hive hive)
    {
        std::ifstream in(platform::HivePath(hive), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Created before SetUp and destroyed after TearDown, so the redirection is lifted before the
    // folder it points to is deleted.
    platform::test::TempDir folder_;
};

TEST_F(Registry, TypedValuesReadBackWithTheirTypeAndTerminatingZero)
{
    struct Case {
        const char *name;
        RegValue value;
        std::vector<BYTE> returned;
    };
    // The explicit lengths count the final zero: the library path has 32 characters and is
    // expected as 33 bytes. A DWORD comes back with its low byte first, 0x12345678 as 78 56 34 12.
    // The empty string still yields one zero byte, whereas empty binary data yields none.
    const std::vector<Case> cases = {
        {"", RegValue::String("/usr/lib/libquillfen-addrbook.so"), Bytes(std::string("/usr/lib/libquillfen-addrbook.so\0", 33))},
        {"Expandable", RegValue::String("$HOME/a.wab", REG_EXPAND_SZ), Bytes(std::string("$HOME/a.wab\0", 12))},
        {"Empty", RegValue::String(""), {0}},
        {"Number", RegValue::Dword(0x12345678), {0x78, 0x56, 0x34, 0x12}},
        {"Bytes", RegValue::Binary({0x00, 0x01, 0xFF}), {0x00, 0x01, 0xFF}},
        {"NoBytes", RegValue::Binary({}), {}},
    };
    // Everything is written before anything is read, so a write that disturbed an earlier value of
    // the same key would show.
    for (const Case &c : cases)
        Write(Hive::Machine, "Software\\Quillfen\\Test", c.name, c.value);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Queried got = Query(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Test", c.name);
        ASSERT_EQ(got.status, ERROR_SUCCESS);
        EXPECT_EQ(got.type, c.value.type);
        EXPECT_EQ(got.data, c.returned);
        const auto direct = platform::ReadRegistryValue(Hive::Machine, "Software\\Quillfen\\Test", c.name);
        ASSERT_TRUE(direct.has_value());
        // The direct read returns the data as it was written, without the zero that the query call
        // appends to strings.
        EXPECT_EQ(direct->data, c.value.data);
    }
    // A null name means the key's default value, the same one that was written under the empty
    // name.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Test", nullptr).data, cases[0].returned);
}

TEST_F(Registry, KeyAndValueNamesIgnoreAsciiCaseAndALeadingBackslash)
{
    Write(Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "", RegValue::String("/lib/a.so"));
    Write(Hive::User, "Software\\Microsoft\\Wab\\WAB4\\Wab File Name", "", RegValue::String("/home/u/a.wab"));
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows; unsplit, \x9fe would be one escape.
    Write(Hive::User, "Software\\Gr\xc3\xbc\xc3\x9f" "e", "Count", RegValue::Dword(7));

    for (const char *key : {"Software\\Microsoft\\WAB\\DLLPath", "software\\microsoft\\wab\\dllpath",
                            "\\SOFTWARE\\Microsoft\\Wab\\DllPath"}) {
        EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, key, "").data, Bytes(std::string("/lib/a.so\0", 10))) << key;
    }
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "\\Software\\Microsoft\\Wab\\WAB4\\Wab File Name", nullptr).data,
              Bytes(std::string("/home/u/a.wab\0", 14)));
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "software\\GR\xc3\xbc\xc3\x9f" "E", "COUNT").status, ERROR_SUCCESS);
    // Only ASCII letters fold: Ü is not ü.
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "Software\\Gr\xc3\x9c\xc3\x9f" "e", "Count").status, ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, SizesAndStatusesFollowThePlatform)
{
    Write(Hive::Machine, "Key", "Text", RegValue::String("abc"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Key", 0, KEY_READ, &key), ERROR_SUCCESS);

    DWORD type = REG_NONE;
    DWORD size = 0;
    // Without a buffer the call only reports type and size; "abc" needs 4 bytes with its zero.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 4u);

    BYTE small[3] = {'x', 'x', 'x'};
    // The size goes in as the buffer's room and comes out as the value's size, so it has to be set
    // again before each call that passes a buffer.
    size = sizeof small;
    type = REG_NONE;
    // Three bytes would hold the letters but not the zero, so the call fails; it still reports the
    // type and the 4 bytes needed, which lets a caller retry with enough room.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, REG_SZ);

    BYTE room[10] = {};
    size = sizeof room;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, room, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(reinterpret_cast<const char *>(room), "abc");

    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    DWORD reserved = 0;
    // The reserved argument must be null; a pointer to a zero is refused too.
    EXPECT_EQ(RegQueryValueExA(key, "Text", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    // A buffer without a size is refused, because the call could not know how much room there is.
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, room, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Starts as a non-null pointer so that the null check below proves the failed open cleared it.
    HKEY missing = reinterpret_cast<HKEY>(&room);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Key\\Missing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Key", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, SubkeysOpenUnderOpenedKeysAndHandlesAreChecked)
{
    // Only the deepest key gets a value; A and A\B exist merely as its parents and must open all
    // the same.
    Write(Hive::Machine, "A\\B\\C", "V", RegValue::Dword(1));
    HKEY a = nullptr;
    HKEY c = nullptr;
    HKEY fromRoot = nullptr;
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "a", 0, KEY_READ, &a), ERROR_SUCCESS); // exists through its subkey
    ASSERT_EQ(RegOpenKeyExA(a, "b\\c", 0, KEY_READ, &c), ERROR_SUCCESS);
    // With no output pointers at all the query is a plain test of whether the value exists.
    EXPECT_EQ(RegQueryValueExA(c, "v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // An empty subkey name opens the same key again under a handle of its own, which needs its own
    // close.
    ASSERT_EQ(RegOpenKeyExA(c, "", 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(again, "V", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // A leading backslash starts from the root, whatever key it is opened under.
    EXPECT_EQ(RegOpenKeyExA(c, "\\A\\B", 0, KEY_READ, &fromRoot), ERROR_SUCCESS);
    HKEY none = nullptr;
    // A\B exists, but the leading backslash makes this look for B at the root, where there is
    // none.
    EXPECT_EQ(RegOpenKeyExA(a, "\\B", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
    // An empty name between two backslashes matches nothing; it is not skipped to reach A\B\C.
    EXPECT_EQ(RegOpenKeyExA(a, "B\\\\C", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(a, "X", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);

    for (HKEY key : {a, c, fromRoot, again})
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A closed handle is no longer known: closing it twice or querying through it gives an error
    // status.
    EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(c, "V", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // A readable address that no open call handed out, to show that handles are checked and not
    // just tested for null.
    int notAKey = 0;
    const HKEY bogus = reinterpret_cast<HKEY>(&notAKey);
    EXPECT_EQ(RegOpenKeyExA(bogus, "A", 0, KEY_READ, &none), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, AnOpenKeyKeepsTheValuesItWasOpenedWith)
{
    Write(Hive::User, "K", "V", RegValue::String("old"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The value changes behind the open handle. The handle goes on reporting 4 bytes, "old" and
    // its zero, where the new text would take 6; only a fresh open sees "newer".
    Write(Hive::User, "K", "V", RegValue::String("newer"));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "K", "V").data, Bytes(std::string("newer\0", 6)));
}

TEST_F(Registry, MachineAndUserHivesAreSeparateFilesInTheRedirectedFolder)
{
    EXPECT_EQ(platform::HivePath(Hive::Machine), folder_.Path() / "machine.hive");
    EXPECT_EQ(platform::HivePath(Hive::User), folder_.Path() / "user.hive");
    Write(Hive::User, "Only\\User", "", RegValue::String("u"));
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "Only\\User", "").status, ERROR_SUCCESS);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Only\\User", "").status, ERROR_FILE_NOT_FOUND);
    // Looking for a key in the machine hive must not create its file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(platform::HivePath(Hive::Machine)));
}

TEST_F(Registry, MalformedLinesLoseOnlyThemselves)
{
    // Each bad line breaks one rule: a DWORD has exactly eight hex digits, bytes have two digits
    // with single commas between them, names are quoted, no blanks surround the equals sign, and a
    // line ends with a line feed. A broken section line also drops the values below it until the
    // next valid section, since their key is unknown. Valid lines around them stay readable, and a
    // carriage return before the line feed is tolerated.
    WriteHiveText(Hive::Machine,
                  "\"orphan\"=sz:\"before any section\"\n"
                  "[Good]\n"
                  "\"good1\"=sz:\"a \\\"quoted\\\" \\\\ text\\n\"\n"
                  "\"bad1\"=sz:\"unterminated\n"
                  "\"bad2\"=dword:2a\n"
                  "\"bad3\"=dword:0000002g\n"
                  "\"bad4\"=hex:1,2\n"
                  "\"bad5\"=hex:01,,02\n"
                  "\"bad6\"=hex:01,\n"
                  "\"bad7\"=bogus:\"x\"\n"
                  "\"bad8\"=sz:\"unknown escape \\q\"\n"
                  "\"bad9\" = sz:\"blanks around the equals sign\"\n"
                  "\"bad10\"=sz:\"trailing\" junk\n"
                  "bad11=sz:\"unquoted name\"\n"
                  "\"bad12\"=sz:\"zero \\x00 byte\"\n"
                  "\"good2\"=dword:0000002A\n"
                  "; \"bad13\"=sz:\"commented out\"\n"
                  "\n"
                  "\"good3\"=hex:\n"
                  "[Bad\\\\Twice]\n"
                  "\"lost1\"=sz:\"under a bad section line\"\n"
                  "[Good]\n"
                  "\"good4\"=expand_sz:\"%PATH%\"\n"
                  "[Unclosed\n"
                  "\"lost2\"=sz:\"under a bad section line\"\n"
                  "[Good]\n"
                  "\"good5\"=sz:\"carriage return\"\r\n"
                  "\"bad14\"=sz:\"no line feed\"");

    // In good1 the escapes are undone: the file holds a backslash and an n, the value a real line
    // feed.
    const std::vector<std::pair<const char *, RegValue>> good = {
        {"good1", RegValue::String("a \"quoted\" \\ text\n")},
        {"good2", RegValue::Dword(42)},
        {"good3", RegValue::Binary({})},
        {"good4", RegValue::String("%PATH%", REG_EXPAND_SZ)},
        {"good5", RegValue::String("carriage return")},
    };
    for (const auto &[name, value] : good) {
        const auto got = platform::ReadRegistryValue(Hive::Machine, "Good", name);
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_EQ(got->type, value.type) << name;
        EXPECT_EQ(got->data, value.data) << name;
    }
    // Looked up under Good and under the root key, so that a dropped value has slipped neither
    // into a neighbouring section nor into the unnamed one.
    for (const char *name : {"orphan", "bad1", "bad2", "bad3", "bad4", "bad5", "bad6", "bad7", "bad8", "bad9", "bad10",
                             "bad11", "bad12", "bad13", "bad14", "lost1", "lost2"}) {
        EXPECT_FALSE(platform::ReadRegistryValue(Hive::Machine, "Good", name).has_value()) << name;
        EXPECT_FALSE(platform::ReadRegistryValue(Hive::Machine, "", name).has_value()) << name;
    }
}

// A value named twice in one key (its key's section may even appear twice): the later
// line counts, whatever the case of its name; a later line that cannot be parsed
// loses only itself.
TEST_F(Registry, AValueNamedTwiceInOneKeyTakesTheLaterLine)
{
    // Names and sections fold case, so twice is seen as "first", then as the DWORD 2, then under
    // [KEY] as "last", which wins along with its type. The final line for kept lacks its closing
    // quote, so the earlier "first" stays.
    WriteHiveText(Hive::Machine,
                  "[Key]\n"
                  "@=sz:\"first default\"\n"
                  "\"twice\"=sz:\"first\"\n"
                  "\"kept\"=sz:\"first\"\n"
                  "\"Twice\"=dword:00000002\n"
                  "[Other]\n"
                  "\"twice\"=sz:\"another key\"\n"
                  "[KEY]\n"
                  "@=sz:\"later default\"\n"
                  "\"TWICE\"=sz:\"last\"\n"
                  "\"kept\"=sz:\"broken\n");

    const std::vector<std::tuple<const char *, const char *, RegValue>> cases = {
        {"Key", "twice", RegValue::String("last")},
        {"Key", "", RegValue::String("later default")},
        {"Key", "kept", RegValue::String("first")},
        {"Other", "twice", RegValue::String("another key")},
    };
    for (const auto &[key, name, value] : cases) {
        SCOPED_TRACE(std::string(key) + "\\" + name);
        const auto got = platform::ReadRegistryValue(Hive::Machine, key, name);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->type, value.type);
        EXPECT_EQ(got->data, value.data);
        const Queried queried = Query(HKEY_LOCAL_MACHINE, key, name);
        EXPECT_EQ(queried.type, value.type);
        // Each expected value here is a string, so the query result has one more zero byte; a
        // DWORD or binary case added to the table would not.
        std::vector<BYTE> terminated = value.data;
        terminated.push_back(0);
        EXPECT_EQ(queried.data, terminated);
    }
}

TEST_F(Registry, DamagedOrMissingHivesReadAsAbsentKeys)
{
    // Since 7 and 256 share no factor, the 1024 steps produce each byte value four times, zeros,
    // quotes and line feeds among them.
    std::string garbage;
    for (int i = 0; i < 1024; ++i)
        garbage += static_cast<char>(i * 7 % 256);
    for (const std::string &text : {std::string(), garbage, std::string("["), std::string("[Good]"),
                                    std::string("[Good\n\"v\"=sz:\"x\"\n"), std::string(3, '\0')}) {
        WriteHiveText(Hive::Machine, text);
        // The status is the same whether the open or the query fails, so this does not tell a
        // missing key from a missing value.
        EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Good", "v").status, ERROR_FILE_NOT_FOUND);
    }
    std::filesystem::remove(platform::HivePath(Hive::Machine));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Good", "v").status, ERROR_FILE_NOT_FOUND);
    // A folder in the hive's place can be found but not read as a file; it too has to count as an
    // absent hive.
    std::filesystem::create_directory(platform::HivePath(Hive::Machine));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Good", "v").status, ERROR_FILE_NOT_FOUND);
    // The root key opens even then; it just has nothing.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "", "v").status, ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ATruncatedHiveNeverYieldsAShortenedValue)
{
    const std::vector<std::pair<std::string, RegValue>> values = {
        {"", RegValue::String("/usr/local/lib/libquillfen-addrbook.so")},
        {"Count", RegValue::Dword(0x01020304)},
        {"Blob", RegValue::Binary({1, 2, 3, 4, 5, 6})},
        {"Escaped", RegValue::String("tab\there \\ \"end\"")},
    };
    for (const auto &[name, value] : values)
        Write(Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", name, value);
    const std::string full = HiveText(Hive::Machine);

    // Tries each possible cut, from the empty file to the complete one. A value may vanish but
    // never change: a blob cut after 01,02 would look like a valid shorter one if a line without
    // its line feed were accepted.
    for (std::size_t length = 0; length <= full.size(); ++length) {
        WriteHiveText(Hive::Machine, full.substr(0, length));
        for (const auto &[name, value] : values) {
            const auto got = platform::ReadRegistryValue(Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", name);
            // Absence is excused only for a real cut; at full length each value must be there.
            if (got.has_value())
                EXPECT_EQ(got->data, value.data) << "cut at " << length << ", value \"" << name << "\"";
            else
                EXPECT_LT(length, full.size()) << name;
        }
    }
}

TEST_F(Registry, WritingOneValueKeepsEverythingElse)
{
    // The key appears twice, as [A] and [a], with dup in both, so a write has to deal with an
    // earlier and a later line for the same value.
    WriteHiveText(Hive::Machine, "; keep this comment\n"
                                 "[A]\n"
                                 "\"x\"=sz:\"1\"\n"
                                 "\"dup\"=sz:\"first\"\n"
                                 "\"y\"=dword:00000002\n"
                                 "\n"
                                 "[B]\n"
                                 "@=sz:\"b\"\n"
                                 "[a]\n"
                                 "\"DUP\"=sz:\"second\"\n");
    Write(Hive::Machine, "A", "x", RegValue::String("changed"));
    Write(Hive::Machine, "A", "new", RegValue::Dword(3));
    // Replacing only one of the two lines would leave stale text behind, and a stale later line
    // would even win on the next read. Hence the search below for both old texts.
    Write(Hive::Machine, "A", "Dup", RegValue::String("third"));
    Write(Hive::Machine, "C\\D", "", RegValue::String("d"));

    const std::vector<std::tuple<const char *, const char *, RegValue>> expected = {
        {"A", "x", RegValue::String("changed")}, {"A", "y", RegValue::Dword(2)},   {"A", "new", RegValue::Dword(3)},
        {"A", "dup", RegValue::String("third")}, {"B", "", RegValue::String("b")}, {"C\\D", "", RegValue::String("d")},
    };
    for (const auto &[key, name, value] : expected) {
        const auto got = platform::ReadRegistryValue(Hive::Machine, key, name);
        ASSERT_TRUE(got.has_value()) << key << " " << name;
        EXPECT_EQ(got->data, value.data) << key << " " << name;
    }
    const std::string text = HiveText(Hive::Machine);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the comment is still the first line.
    EXPECT_EQ(text.rfind("; keep this comment\n", 0), 0u);
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_EQ(text.find("second"), std::string::npos);

    // Only the hive is left in the folder: no temporary files.
    const auto entries = std::distance(std::filesystem::directory_iterator(folder_.Path()), {});
    EXPECT_EQ(entries, 1);
}

TEST_F(Registry, AnyTextAndNameSurviveTheFileFormat)
{
    const std::vector<std::string> texts = {
        "quote \" backslash \\ end\\",
        "line\nfeed and\r\nreturn",
        "tab\tcontrol \x01\x1f\x7f",
        "UTF-8 Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80",
        "[looks like a section]",
        "@=sz:\"looks like a line\"",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Each text serves as value name and as data, so escaping is tested on both sides of the
        // equals sign. The key itself contains brackets and blanks, which must not end the section
        // name early.
        Write(Hive::User, "Key With Spaces\\[Odd] name", texts[i], RegValue::String(texts[i]));
        Write(Hive::User, "Key With Spaces\\[Odd] name", "v" + std::to_string(i), RegValue::String(texts[i], REG_EXPAND_SZ));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto byName = platform::ReadRegistryValue(Hive::User, "key with spaces\\[odd] NAME", texts[i]);
        ASSERT_TRUE(byName.has_value()) << texts[i];
        EXPECT_EQ(byName->data, Bytes(texts[i]));
        const auto expandable = platform::ReadRegistryValue(Hive::User, "Key With Spaces\\[Odd] name", "v" + std::to_string(i));
        ASSERT_TRUE(expandable.has_value()) << texts[i];
        EXPECT_EQ(expandable->type, REG_EXPAND_SZ);
        EXPECT_EQ(expandable->data, Bytes(texts[i]));
    }
}

TEST_F(Registry, WriteIfAbsentLeavesAnExistingValue)
{
    bool written = false;
    ASSERT_TRUE(platform::WriteRegistryValueIfAbsent(Hive::User, "Software\\Microsoft\\Wab\\WAB4\\Wab File Name", "",
                                                     RegValue::String("/first.wab"), &written));
    EXPECT_TRUE(written);
    // The names differ only in case and so mean the same value. The call succeeds without writing,
    // and it must set the flag back to false, which is still true from the first call.
    ASSERT_TRUE(platform::WriteRegistryValueIfAbsent(Hive::User, "software\\microsoft\\wab\\wab4\\wab file name", "",
                                                     RegValue::String("/second.wab"), &written));
    EXPECT_FALSE(written);
    EXPECT_EQ(platform::ReadRegistryValue(Hive::User, "Software\\Microsoft\\Wab\\WAB4\\Wab File Name", "")->data,
              Bytes("/first.wab"));
}

TEST_F(Registry, WriterRefusesWhatTheFormatCannotHold)
{
    // A key name cannot have empty parts or control characters, a string cannot contain a zero
    // byte, a DWORD needs exactly four bytes, and a type the format has no word for is refused.
    // Each refusal must come with an error text.
    const std::vector<std::pair<std::string, RegValue>> refused = {
        {"A\\\\B", RegValue::String("empty key name")},
        {"A\\", RegValue::String("trailing backslash")},
        {"A\nB", RegValue::String("control character in a key name")},
        {"A", RegValue::String(std::string("zero\0byte", 9))},
        {"A", RegValue{REG_DWORD, {1, 2, 3}}},
        {"A", RegValue{REG_NONE, {}}},
    };
    for (const auto &[key, value] : refused) {
        std::string error;
        EXPECT_FALSE(platform::WriteRegistryValue(Hive::Machine, key, "v", value, &error)) << key;
        EXPECT_FALSE(error.empty()) << key;
    }
    // A refused write must fail before it touches the disk, so no hive file appears.
    EXPECT_FALSE(std::filesystem::exists(platform::HivePath(Hive::Machine)));
}

TEST_F(Registry, WritersInSeveralProcessesLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kValuesEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child makes 15 separate writes to one key. A writer that read the file, then
        // replaced it without regard to the others, would drop some of the 60 values.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            // The write stands before && ok, so the remaining values are still written after one
            // has failed.
            for (int v = 0; v < kValuesEach; ++v)
                ok = platform::WriteRegistryValue(Hive::Machine, "Shared", std::to_string(p) + "." + std::to_string(v),
                                                  RegValue::Dword(static_cast<DWORD>(v))) && ok;
            // Ends the child without unwinding; returning instead would run the fixture's cleanup
            // and delete the folder the other processes are still using.
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // The values are read only after every child has ended, otherwise a missing one might just not
    // be written yet.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcesses; ++p) {
        for (int v = 0; v < kValuesEach; ++v) {
            const std::string name = std::to_string(p) + "." + std::to_string(v);
            EXPECT_TRUE(platform::ReadRegistryValue(Hive::Machine, "Shared", name).has_value()) << name;
        }
    }
}

TEST(RegistryPlaces, UsualPlacesOfTheHives)
{
    platform::RedirectHives({});
    // The machine hive is found from the program's own location: a program at /build/bin/test uses
    // /build/etc/quillfen/machine.hive.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(platform::HivePath(Hive::Machine),
              executable.parent_path().parent_path() / "etc" / "quillfen" / "machine.hive");
    {
        const platform::test::ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
        EXPECT_EQ(platform::HivePath(Hive::User), "/xdg/config/quillfen/user.hive");
    }
    const platform::test::ScopedEnv home("HOME", "/home/someone");
    // An unset variable and a relative path are treated alike: both fall back to .config under
    // HOME.
    for (const std::optional<std::string> &xdg : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        const platform::test::ScopedEnv setting("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(platform::HivePath(Hive::User), "/home/someone/.config/quillfen/user.hive");
    }
}

} // namespace
