#include "TerminalText.h"

#include <cstdio>

namespace quillfen::cli {

namespace {

// Held until a line ends, so that a terminal gets whole lines as before; a line longer
// than this goes on in parts.
constexpr std::size_t kHeldAtMost = 4096;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when the byte
// there begins none (a stray continuation, an overlong form, a surrogate, past U+10FFFF).
std::size_t sequenceAt(std::string_view text, std::size_t at, char32_t &code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i)))
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return length;
}

bool isHiddenControl(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void appendEscape(std::string &out, const char *format, unsigned value)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

// Whether an ASCII control stays as it is: a whole output's own layout.
bool keepsLayout(std::string_view text, std::size_t at, TextContext context)
{
    if (context != TextContext::Output)
        return false;
    const char c = text[at];
    return c == '\n' || c == '\t' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
}

// The bytes at the end of what is held that the next write may complete: a CR before
// its LF, or the start of a UTF-8 sequence.
std::size_t openTail(std::string_view text)
{
    if (text.empty())
        return 0;
    if (text.back() == '\r')
        return 1;
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if (isContinuation(c))
            continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

std::string escapeControls(std::string_view text, TextContext context)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Printable ASCII, nearly all there is, is taken a run at a time.
        std::size_t plain = at;
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F)
            ++plain;
        out.append(text.substr(at, plain - at));
        if ((at = plain) == text.size())
            break;
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if ((c < 0x20 || c == 0x7F) && !keepsLayout(text, at, context))
                appendEscape(out, "\\x%02x", c);
            else
                out += static_cast<char>(c);
            ++at;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = sequenceAt(text, at, code);
        if (length == 0) {
            appendEscape(out, "\\x%02x", c);
            ++at;
        } else {
            if (isHiddenControl(code))
                appendEscape(out, "\\u%04x", static_cast<unsigned>(code));
            else
                out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

EscapingBuffer::~EscapingBuffer()
{
    pass(true);
    target_->pubsync();
}

EscapingBuffer::int_type EscapingBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    held_ += traits_type::to_char_type(c);
    if ((c == '\n' || held_.size() >= kHeldAtMost) && !pass(false))
        return traits_type::eof();
    return c;
}

std::streamsize EscapingBuffer::xsputn(const char *text, std::streamsize count)
{
    const std::string_view added(text, static_cast<std::size_t>(count));
    held_ += added;
    if ((added.find('\n') != std::string_view::npos || held_.size() >= kHeldAtMost) && !pass(false))
        return 0;
    return count;
}

int EscapingBuffer::sync()
{
    return pass(false) && target_->pubsync() == 0 ? 0 : -1;
}

bool EscapingBuffer::pass(bool all)
{
    const std::size_t ready = held_.size() - (all ? 0 : openTail(held_));
    if (ready == 0)
        return true;
    const std::string shown = escapeControls(std::string_view(held_).substr(0, ready), TextContext::Output);
    held_.erase(0, ready);
    return target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()))
        == static_cast<std::streamsize>(shown.size());
}

ScopedEscaping::ScopedEscaping(std::ostream &stream, bool escape) : stream_(stream)
{
    if (!escape)
        return;
    buffer_.emplace(stream.rdbuf());
    const std::ios::iostate state = stream_.rdstate();
    original_ = stream_.rdbuf(&*buffer_);
    stream_.setstate(state);
}

ScopedEscaping::~ScopedEscaping()
{
    if (!buffer_)
        return;
    stream_.flush();
    const std::ios::iostate state = stream_.rdstate();
    stream_.rdbuf(original_);
    buffer_.reset();
    stream_.setstate(state);
}

} // namespace quillfen::cli
