/*
 * Turns bytes whose encoding is named by a card or shown by a byte order mark into text. decode()
 * and normaliseFileEncoding() share one iconv loop that yields UTF-8, while isAscii() and
 * decodeUtf8() test bytes without iconv. Descriptors opened for decode() or knows() stay in the
 * converter's hash until it is destroyed; the whole-file conversion opens and closes its own. A
 * descriptor carries conversion state, so one converter must not serve two threads at once.
 */
#include "VCardCharset.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace quillfen::vcard {

namespace {

const auto kInvalidDescriptor = reinterpret_cast<iconv_t>(-1);

// Runs iconv over the whole input into UTF-8; an invalid or truncated sequence becomes
// U+FFFD and the converter steps one byte on, so every byte is looked at once.
bool convertToUtf8(iconv_t cd, QByteArrayView bytes, QByteArray &out)
{
    // A cached descriptor may still hold shift state from an earlier value; this puts it back to
    // its initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.resize(bytes.size() * 4 + 16);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char *outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    bool clean = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        // iconv has already moved `in` and `outPtr` past what it converted, so the loop resumes
        // there. The resize may move the buffer, hence the pointer is rebuilt from its offset.
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        clean = false;
        if (outLeft < 3) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() + 16);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
        }
        const char replacement[] = "\xEF\xBF\xBD";
        for (char c : QByteArrayView(replacement, 3))
            *outPtr++ = c;
        outLeft -= 3;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(outPtr - out.data());
    return clean;
}

}  // namespace

CharsetConverter::~CharsetConverter()
{
    for (void *cd : std::as_const(open_))
        if (cd != nullptr)
            iconv_close(static_cast<iconv_t>(cd));
}

void *CharsetConverter::descriptor(const QString &charset)
{
    const QString key = charset.toUpper();
    auto it = open_.constFind(key);
    if (it != open_.constEnd())
        return it.value();
    iconv_t cd = iconv_open("UTF-8", key.toLatin1().constData());
    // A failed open is stored as nullptr, so an unknown charset costs one iconv_open per
    // converter, not one per value.
    void *stored = cd == kInvalidDescriptor ? nullptr : static_cast<void *>(cd);
    open_.insert(key, stored);
    return stored;
}

bool CharsetConverter::knows(const QString &charset)
{
    return descriptor(charset) != nullptr;
}

bool CharsetConverter::decode(QByteArrayView bytes, const QString &charset, QString &text)
{
    void *cd = descriptor(charset);
    if (cd == nullptr)
        return false;
    QByteArray utf8;
    const bool clean = convertToUtf8(static_cast<iconv_t>(cd), bytes, utf8);
    text = QString::fromUtf8(utf8);
    return clean;
}

bool isAscii(QByteArrayView bytes)
{
    // Eight bytes at a time: nearly every value of a card is ASCII through and through.
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    for (; end - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        if ((word & 0x8080808080808080u) != 0)
            return false;
    }
    for (; at < end; ++at)
        if (static_cast<unsigned char>(*at) >= 0x80)
            return false;
    return true;
}

bool decodeUtf8(QByteArrayView bytes, QString &text)
{
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

QByteArray normaliseFileEncoding(const QByteArray &data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        return data.mid(3);
    const char *charset = nullptr;
    if (data.startsWith("\xFF\xFE"))
        charset = "UTF-16LE";
    else if (data.startsWith("\xFE\xFF"))
        charset = "UTF-16BE";
    if (charset == nullptr)
        return data;
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == kInvalidDescriptor)
        return data;
    QByteArray out;
    // The mark's two bytes are skipped, since with the byte order named iconv would convert them
    // to a U+FEFF character.
    convertToUtf8(cd, QByteArrayView(data).sliced(2), out);
    iconv_close(cd);
    return out;
}

}  // namespace quillfen::vcard
