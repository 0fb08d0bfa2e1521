#pragma once
// Loads the built address book library with dlopen and drives it only through its
// exported entry points and interfaces, as the program does.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "WabApiDefs.h"

namespace abtest {

using Id = std::vector<BYTE>;

struct Library {
    LPWABOPEN open = nullptr;
    LPWABOPENEX openEx = nullptr;
    LPWABDIAGNOSTICS diagnostics = nullptr;
};
// Loaded once for the process and never unloaded.
const Library &Lib();

ULONG LiveObjects();
ULONG LiveBlocks();

// One reference, released at the end of its scope.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T *object) : object_(object) {}
    Ref(Ref &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref &operator=(Ref &&other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Reset(); }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    T **Out()
    {
        Reset();
        return &object_;
    }
    void Reset()
    {
        if (object_ != nullptr)
            std::exchange(object_, nullptr)->Release();
    }

private:
    T *object_ = nullptr;
};

// A block from the library's allocator, freed at the end of its scope.
template <class T>
class Block {
public:
    explicit Block(IWABObject *allocator) : allocator_(allocator) {}
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { Reset(); }

    T *get() const { return block_; }
    T *operator->() const { return block_; }
    T **Out()
    {
        Reset();
        return &block_;
    }
    void Reset()
    {
        if (block_ != nullptr) {
            EXPECT_EQ(allocator_->FreeBuffer(std::exchange(block_, nullptr)), S_OK);
        }
    }

private:
    IWABObject *allocator_;
    T *block_ = nullptr;
};

// One WABOpen of one file.
struct Session {
    HRESULT status = MAPI_E_CALL_FAILED;
    Ref<IAddrBook> book;
    Ref<IWABObject> wab;

    explicit Session(const std::filesystem::path &file);

    Id PabId() const;
    Ref<IABContainer> Container(ULONG flags = MAPI_BEST_ACCESS) const;
    HRESULT Open(const Id &id, ULONG flags, ULONG &type, Ref<IUnknown> &object) const;
    Ref<IMailUser> OpenContact(const Id &id, ULONG flags = MAPI_BEST_ACCESS) const;
    Ref<IDistList> OpenList(const Id &id, ULONG flags = MAPI_BEST_ACCESS) const;
    Id Template(ULONG tag) const;

    // A new entry from the container's template, saved with the display name.
    Id NewContact(const std::string &name) const;
    Id NewList(const std::string &name) const;
    HRESULT AddMember(const Id &list, const Id &member) const;
    HRESULT Delete(const std::vector<Id> &ids) const;
};

// Property helpers over any object.
HRESULT SetString(IMAPIProp *object, ULONG tag, const std::string &text);
std::string GetString(IMAPIProp *object, IWABObject *allocator, ULONG tag);
Id EntryIdOf(IMAPIProp *object, IWABObject *allocator);
std::string NameOf(const Session &session, const Id &id);

// A table's rows as object type, entry id and display name.
struct Row {
    ULONG type;
    Id id;
    std::string name;
    bool operator==(const Row &) const = default;
};
std::vector<Row> ReadTable(IMAPIContainer *container, IWABObject *allocator);
std::vector<Row> ContainerRows(const Session &session);
std::vector<Row> MemberRows(const Session &session, const Id &list);
std::vector<std::string> Names(const std::vector<Row> &rows);
void FreeRowSet(IWABObject *allocator, SRowSet *rows);

// A canonical text of a value, exact to the bit, for comparing round trips.
std::string Describe(const SPropValue &value);

std::vector<char> ReadFileBytes(const std::filesystem::path &file);

// A fresh folder per test, removed afterwards; every test ends with no live objects
// and no live allocator blocks.
class BookTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path Path(const std::string &name) const { return dir_ / name; }
    std::filesystem::path Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

} // namespace abtest
