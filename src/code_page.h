#pragma once

// The code page in which the texts of structure files stand, and text turned between it and
// UTF-8. On Windows it is the ANSI code page; elsewhere the one the environment variable
// MARLET_CODEPAGE names (an iconv name), and where that is unset, text goes byte for byte.
// Single-byte code pages are converted by tables made once from the system's own conversion;
// double-byte ones (932, 936, 949, 950, ...) by the system, a character at a time. No character
// is ever replaced by a look-alike.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marlet {

// Where the first byte above 0x7F of `text` stands at or after `from`, or text.size(): a word
// at a time, since nearly every text is ASCII.
std::size_t first_non_ascii(std::string_view text, std::size_t from = 0);

// What next_utf8 gives for bytes that are no UTF-8 character.
inline constexpr char32_t not_utf8 = 0xFFFFFFFF;

// The character that starts at `at`, with `at` moved past it; not_utf8, with `at` moved by one
// byte, where no valid one starts there (a stray or missing continuation byte, an overlong form,
// a surrogate, a value above U+10FFFF, a sequence cut short by the end of `text`).
char32_t next_utf8(std::string_view text, std::size_t& at);

// Where the first byte that is not part of valid UTF-8 stands, or npos.
std::size_t first_invalid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t character);

// Appends what stands for a byte that a code page leaves undefined (JSON's \u00XX of it, say).
using undefined_byte = std::function<void(std::string& out, unsigned char byte)>;

class code_page {
public:
    // No code page: text is taken as the bytes it is.
    code_page() = default;

    // The code page that `name` names, or none where the system knows none by that name that
    // keeps ASCII as it is (a UTF-16 or a stateful encoding cannot stand in a structure file).
    // Windows takes a number, cpNNN, windows-NNNN, ibmNNN, iso-8859-N and a few usual names;
    // elsewhere iconv's names. utf-8 and utf8 name UTF-8 everywhere.
    static std::optional<code_page> named(std::string_view name);

    // No code page: conversions leave the bytes as they are.
    bool byte_for_byte() const { return state_ == nullptr; }
    // UTF-8 (65001): text from UTF-8 stays as it is too.
    bool is_utf8() const;
    // Leaves UTF-8 text as it is: no code page, or UTF-8.
    bool keeps_utf8() const { return byte_for_byte() || is_utf8(); }
    // As messages name it: the number on Windows ("1252"), the name it was given elsewhere.
    const std::string& name() const;

    // Appends valid UTF-8 `text` as the code page's bytes (a double-byte code page gives one or
    // two bytes a character) to `out`. Returns npos, or where the first character stands that
    // the code page cannot hold, `out` then holding what came before it.
    std::size_t from_utf8(std::string_view text, std::string& out) const;

    // Appends the code page's bytes as UTF-8 to `out`. A byte that the code page leaves undefined
    // (without a code page, every byte above 0x7F) is handed to `undefined` to append what
    // stands for it; a lead byte that starts no character is one, and the byte after it is read
    // afresh.
    void to_utf8(std::string_view bytes, std::string& out, const undefined_byte& undefined) const;

    struct state;

private:
    explicit code_page(std::shared_ptr<state> state) : state_{std::move(state)} {}
    std::shared_ptr<state> state_;
};

// Two code pages are one where they convert alike: the same name, or both none.
bool same_code_page(const code_page& a, const code_page& b);

// The code page of this system's texts, found once: Windows's ANSI code page; elsewhere the one
// MARLET_CODEPAGE names, none where it is unset or empty, or where it names no code page that
// code_page::named knows (which unknown_code_page_setting then gives).
const code_page& active_code_page();

// The name MARLET_CODEPAGE gives where it names no code page, else empty.
const std::string& unknown_code_page_setting();

}  // namespace marlet
