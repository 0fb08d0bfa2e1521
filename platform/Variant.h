#pragma once
// The value type of every cached property: exactly the kinds, conversions and the
// comparison that the property bag relies on. Narrow text is UTF-8, wide text UTF-16.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

enum class VarKind { Empty, Null, Integer, Double, Currency, Date, String, WString };

// A currency counts ten-thousandths exactly.
struct Currency {
    std::int64_t tenThousandths = 0;
    friend bool operator==(Currency, Currency) = default;
};

// Narrow text that its copies share: the characters live in a block that counts the
// texts referring to it, so that copying a text (every read of a cached property)
// allocates nothing, and the many texts made at once (an entry's properties as it is
// loaded) can all live in one block (TextBlock).
class SharedText {
public:
    SharedText() noexcept = default; // the empty text, in no block
    explicit SharedText(std::string_view text); // in a block of its own
    SharedText(const SharedText &other) noexcept;
    SharedText(SharedText &&other) noexcept;
    SharedText &operator=(const SharedText &other) noexcept;
    SharedText &operator=(SharedText &&other) noexcept;
    ~SharedText();

    std::string_view View() const { return {data_, size_}; }

private:
    friend class TextBlock;
    struct Block {
        std::atomic<std::size_t> references;
    };
    static Block *NewBlock(std::size_t capacity, std::size_t references);
    static void Release(Block *block, std::size_t references = 1) noexcept;
    // Another text in a block, holding a reference that the block already counts.
    SharedText(Block *block, const char *data, std::size_t size) noexcept;
    void Swap(SharedText &other) noexcept;

    Block *block_ = nullptr;
    const char *data_ = "";
    std::size_t size_ = 0;
};

// One allocation for many texts: sized for all of them first, then filled one text after
// another. The block lives as long as any text made from it.
class TextBlock {
public:
    explicit TextBlock(std::size_t capacity);
    ~TextBlock();
    TextBlock(const TextBlock &) = delete;
    TextBlock &operator=(const TextBlock &) = delete;

    // A text beyond the capacity given gets a block of its own.
    SharedText Add(std::string_view text);
    // The bytes still free for texts.
    std::size_t Left() const { return left_; }

private:
    SharedText::Block *block_ = nullptr;
    char *next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t unclaimed_ = 0; // references counted in the block but not handed out
};

// Texts made one after another into blocks of one size, a new block when the last one
// has no room left: the texts of many entries loaded together (a whole book as it opens)
// share a few blocks instead of taking one each. A text that does not fit and is larger
// than a quarter of a block gets a block of its own. A pool of the exact size of its
// texts is one block.
class TextPool {
public:
    explicit TextPool(std::size_t blockSize) : blockSize_(blockSize) { block_.emplace(blockSize); }

    SharedText Add(std::string_view text);

private:
    std::size_t blockSize_;
    std::optional<TextBlock> block_; // the block texts go into now; none after a failed allocation
};

class Variant {
public:
    Variant() = default; // Empty

    static Variant Null();
    static Variant FromInt(std::int32_t value);
    static Variant FromDouble(double value);
    static Variant FromCurrency(Currency value);
    static Variant FromDate(double daysSince18991230);
    static Variant FromString(std::string_view utf8);
    static Variant FromString(const char *utf8) { return FromString(std::string_view(utf8)); }
    static Variant FromString(const std::string &utf8) { return FromString(std::string_view(utf8)); }
    static Variant FromText(SharedText utf8);
    static Variant FromWString(std::u16string utf16);

    VarKind Kind() const;
    bool IsEmpty() const { return Kind() == VarKind::Empty; }
    bool IsNull() const { return Kind() == VarKind::Null; }

    // Strict conversions: Null raises "Invalid variant type conversion"; Empty gives 0
    // or the empty text; a text that is no number raises the same error.
    std::int32_t ToInt() const;     // rounded half to even
    double ToDouble() const;
    Currency ToCurrency() const;    // rounded half to even to a ten-thousandth
    std::string ToText() const;     // narrow (UTF-8)
    std::u16string ToWText() const; // wide (UTF-16)

    // Display text: like ToText, but Null gives the empty text.
    std::string ToTextLenient() const;

    // The comparison of two variants: raises "Invalid variant operation" when either
    // is Empty, "Invalid variant type conversion" when a text that is no number meets
    // a number.
    bool Equals(const Variant &other) const;

private:
    struct NullTag {
        friend bool operator==(NullTag, NullTag) = default;
    };
    struct DateTag {
        double value;
    };
    using Storage = std::variant<std::monostate, NullTag, std::int32_t, double, Currency, DateTag, SharedText,
                                 std::u16string>;
    explicit Variant(Storage s) : value_(std::move(s)) {}

    Storage value_;
};

// Null gives the empty wide text; any other kind converts as the variant does.
std::u16string VariantToWide(const Variant &v);

// UTF-8 and UTF-16 conversions used by the variant and its callers; invalid sequences
// become U+FFFD.
std::u16string Utf8ToUtf16(const std::string &utf8);
std::string Utf16ToUtf8(const std::u16string &utf16);

} // namespace platform
