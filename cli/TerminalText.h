#pragma once
// Text from outside (a card's name, a server's reason phrase, a file's line) on the
// user's terminal: a control character in it is shown as an escape, never obeyed, so a
// card cannot retitle, clear or rewrite the terminal it is listed on.
//
// What is escaped: C0 controls and DEL as \xHH, C1 controls (U+0080 to U+009F) and the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069)
// as \uHHHH, and each byte that is not UTF-8 as \xHH. A whole output keeps its own line
// ends (LF, and CR before LF) and tabs; a field of a row escapes them too.

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace quillfen::cli {

enum class TextContext {
    Output, // lines of text or a vCard: LF, CR LF and tab stay
    Field,  // one value in a row of tab-separated fields: every control is escaped
};

std::string escapeControls(std::string_view text, TextContext context);

// Everything written through it reaches the stream it wraps escaped as an Output. Bytes
// are held only until their line ends or the stream is flushed, and a UTF-8 sequence
// or a CR LF split between two writes is still seen whole.
class EscapingBuffer : public std::streambuf {
public:
    explicit EscapingBuffer(std::streambuf *target) : target_(target) {}
    ~EscapingBuffer() override;

    EscapingBuffer(const EscapingBuffer &) = delete;
    EscapingBuffer &operator=(const EscapingBuffer &) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *text, std::streamsize count) override;
    int sync() override;

private:
    // Passes on what is held, but for a tail that the next write may complete.
    bool pass(bool all);

    std::streambuf *target_;
    std::string held_;
};

// Sends a stream through an EscapingBuffer for as long as it lives, when `escape` is
// true; its own buffer goes back, flushed, at the end.
class ScopedEscaping {
public:
    ScopedEscaping(std::ostream &stream, bool escape);
    ~ScopedEscaping();

    ScopedEscaping(const ScopedEscaping &) = delete;
    ScopedEscaping &operator=(const ScopedEscaping &) = delete;

private:
    std::ostream &stream_;
    std::streambuf *original_ = nullptr;
    std::optional<EscapingBuffer> buffer_;
};

} // namespace quillfen::cli
