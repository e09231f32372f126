/*
 * Converts text between UTF-8 and a code page, with the Windows API on Windows and iconv
 * elsewhere. Looking a page up by name builds its state once: the lookup refuses a page whose
 * bytes below 0x80 are not ASCII, and fills tables so that single-byte pages need no system call
 * afterwards. Both directions of conversion rely on that refusal, since they copy ASCII runs
 * unchanged and decode only what lies between. The active page is settled on first use and kept
 * for the life of the process.
 */
#include "code_page.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "letter_case.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace marlet {

// Gives text.size(), not npos, where all the rest is ASCII. `from` must not exceed text.size():
// the subtraction in the loop condition is unsigned and would wrap.
std::size_t first_non_ascii(std::string_view text, std::size_t from) {
    std::size_t at = from;
    // Four words at a time, their high bits tested together.
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    while (text.size() - at >= 32) {
        std::uint64_t words[4];
        // Copied rather than read through a pointer cast, as the text may start at any alignment.
        std::memcpy(words, text.data() + at, sizeof words);
        // `at` stays at the start of the block, and the byte loop below finds the exact place, so
        // the byte order of the words does not matter.
        if (((words[0] | words[1] | words[2] | words[3]) & high_bits) != 0) break;
        at += 32;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80)
        ++at;
    return at;
}

// Needs `at` below text.size(). A valid character moves `at` past all its bytes, anything else by
// exactly one, so a loop over this function makes progress on any input and looks again at the
// very next byte.
char32_t next_utf8(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t character = 0;
    char32_t least = 0;  // below it, the form is overlong
    // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 upwards
    // would pass U+10FFFF; all of them fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        character = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        character = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        character = lead & 0x07;
        least = 0x10000;
    } else {
        ++at;
        return not_utf8;
    }
    // Must come before the loop, which reads `length` bytes without further checks.
    if (text.size() - at < length) {
        ++at;
        return not_utf8;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return not_utf8;
        }
        character = character << 6 | (next & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80 to the
    // surrogate D800; F4 90 80 80 to 0x110000.
    if (character < least || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        ++at;
        return not_utf8;
    }
    at += length;
    return character;
}

std::size_t first_invalid_utf8(std::string_view text) {
    for (std::size_t at = first_non_ascii(text); at < text.size(); at = first_non_ascii(text, at)) {
        // Kept because next_utf8 moves `at` even when it fails.
        const std::size_t start = at;
        if (next_utf8(text, at) == not_utf8) return start;
    }
    return std::string_view::npos;
}

// Does not check the character, so callers must filter out not_utf8 first. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t character) {
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xC0 | character >> 6);
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        out += static_cast<char>(0xE0 | character >> 12);
        out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | character >> 18);
        out += static_cast<char>(0x80 | (character >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    }
}

namespace {

bool names_utf8(std::string_view name) {
    return same_but_case(name, "utf-8") || same_but_case(name, "utf8");
}

}  // namespace

// A code page's conversions. A single-byte one is two tables; a double-byte one is converted by
// the system a character at a time.
struct code_page::state {
    // The decimal number on Windows, the name as it was asked for elsewhere; same_code_page
    // compares these.
    std::string name;
    bool utf8 = false;
    bool single_byte = true;
    // In a double-byte page a lead byte also holds not_utf8, which is how to_utf8 knows to collect
    // more bytes.
    std::array<char32_t, 256> to_character{};  // not_utf8 where the byte is undefined
    std::unordered_map<char32_t, unsigned char> from_character;  // those above U+007F
#ifdef _WIN32
    UINT number = 0;
#else
    // iconv_open's failure.
    static iconv_t none() {
        return reinterpret_cast<iconv_t>(-1);
    }
    // iconv keeps its shift state inside the descriptor, so converting changes it even through a
    // const code_page, and two threads must not use one state at once.
    iconv_t to_utf8 = none();
    iconv_t from_utf8 = none();

    ~state() {
        // Either one may still be unopened, since named() gives up when one of the two fails to
        // open.
        if (to_utf8 != none()) ::iconv_close(to_utf8);
        if (from_utf8 != none()) ::iconv_close(from_utf8);
    }
#endif

    // from_character, from to_character: the first byte of a character where two give it.
    void reverse_table() {
        for (unsigned byte = 0x80; byte < 256; ++byte) {
            // emplace leaves an existing entry alone, so going upwards lets the lowest byte win.
            if (to_character[byte] != not_utf8)
                from_character.emplace(to_character[byte], static_cast<unsigned char>(byte));
        }
    }

    // One character's bytes in the code page as UTF-8, appended; false where they are none.
    bool character_to_utf8(std::string_view bytes, std::string& out);
    // One character as the code page's bytes, appended; false where it has none.
    bool character_from_utf8(std::string_view utf8, std::string& out);
    // Whether `bytes` start a character that needs more bytes than there are.
    bool starts_longer(std::string_view bytes);
};

#ifdef _WIN32

namespace {

std::optional<UINT> code_page_number(std::string_view name) {
    const auto number = [](std::string_view digits) -> std::optional<UINT> {
        // Five digits keep the value at or below 99999, so the sum cannot overflow.
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        UINT value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<UINT>(c - '0');
        }
        return value;
    };
    const auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (name.size() <= prefix.size() || !same_but_case(name.substr(0, prefix.size()), prefix))
            return std::nullopt;
        return name.substr(prefix.size());
    };
    if (auto n = number(name)) return n;
    for (const std::string_view prefix : {"cp", "windows-", "ibm"}) {
        // A matching prefix decides the outcome: what follows must be a number, and the table
        // below is not tried.
        if (auto rest = after(prefix)) return number(*rest);
    }
    for (const std::string_view prefix : {"iso-8859-", "iso8859-", "iso_8859-"}) {
        if (auto rest = after(prefix)) {
            const auto part = number(*rest);
            if (!part || *part == 0 || *part > 16) return std::nullopt;
            // Windows numbers these parts in sequence from 28591, so "iso-8859-15" becomes 28605.
            // Whether the system has the page is left to named().
            return 28590 + *part;
        }
    }
    static const struct {
        std::string_view name;
        UINT number;
    } known[] = {{"latin1", 28591},  {"us-ascii", 20127}, {"ascii", 20127}, {"shift_jis", 932},
                 {"shift-jis", 932}, {"sjis", 932},       {"gbk", 936},     {"gb2312", 936},
                 {"euc-kr", 949},    {"uhc", 949},        {"big5", 950},    {"koi8-r", 20866},
                 {"koi8-u", 21866},  {"macintosh", 10000}};
    for (const auto& k : known) {
        if (same_but_case(name, k.name)) return k.number;
    }
    return std::nullopt;
}

}  // namespace

bool code_page::state::character_to_utf8(std::string_view bytes, std::string& out) {
    // Room for one character only: if the bytes give more than two units, the call fails.
    wchar_t wide[2];
    const int got = ::MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, bytes.data(),
                                          static_cast<int>(bytes.size()), wide, 2);
    if (got <= 0) return false;
    char32_t character = wide[0];
    if (got == 2) {
        // Two units must form a surrogate pair; two separate characters are refused. D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (wide[0] < 0xD800 || wide[0] > 0xDBFF || wide[1] < 0xDC00 || wide[1] > 0xDFFF)
            return false;
        character = 0x10000 + ((char32_t{wide[0]} - 0xD800) << 10) + (wide[1] - 0xDC00);
    }
    append_utf8(out, character);
    return true;
}

// Expects exactly one valid character, as from_utf8 passes it; the result of next_utf8 is not
// checked here.
bool code_page::state::character_from_utf8(std::string_view utf8, std::string& out) {
    std::size_t at = 0;
    const char32_t character = next_utf8(utf8, at);
    wchar_t wide[2];
    int units = 1;
    if (character >= 0x10000) {
        wide[0] = static_cast<wchar_t>(0xD800 + ((character - 0x10000) >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
        units = 2;
    } else {
        wide[0] = static_cast<wchar_t>(character);
    }
    char bytes[8];
    BOOL used_default = FALSE;
    // Without the flag, Windows may put a similar-looking character in place of a missing one, and
    // the text would not convert back. used_default reveals the replacement character, which
    // counts as a failure too.
    const int got = ::WideCharToMultiByte(number, WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                          sizeof bytes, nullptr, &used_default);
    if (got <= 0 || used_default) return false;
    out.append(bytes, static_cast<std::size_t>(got));
    return true;
}

bool code_page::state::starts_longer(std::string_view bytes) {
    return bytes.size() < 2 && ::IsDBCSLeadByteEx(number, static_cast<BYTE>(bytes[0]));
}

std::optional<code_page> code_page::named(std::string_view name) {
    auto made = std::make_shared<state>();
    if (names_utf8(name)) {
        made->name = "65001";
        made->utf8 = true;
        return code_page{std::move(made)};
    }
    const auto number = code_page_number(name);
    // Zero is CP_ACP, an alias for the system's default page rather than a page of its own.
    if (!number || *number == 0) return std::nullopt;
    made->number = *number;
    made->name = std::to_string(*number);
    // UTF-8 asked for by number takes the same path as by name and needs no tables.
    if (*number == CP_UTF8) {
        made->utf8 = true;
        return code_page{std::move(made)};
    }
    CPINFOEXW info;
    if (!::IsValidCodePage(*number) || !::GetCPInfoExW(*number, 0, &info)) return std::nullopt;
    if (info.MaxCharSize > 2) return std::nullopt;
    made->single_byte = info.MaxCharSize == 1;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char one = static_cast<char>(byte);
        std::string utf8;
        made->to_character[byte] = not_utf8;
        if (!made->single_byte && ::IsDBCSLeadByteEx(*number, static_cast<BYTE>(byte))) {
            // A lead byte below 0x80 would be copied as ASCII by to_utf8 and its character torn
            // apart.
            if (byte < 0x80) return std::nullopt;
            continue;
        }
        if (made->character_to_utf8({&one, 1}, utf8)) {
            std::size_t at = 0;
            made->to_character[byte] = next_utf8(utf8, at);
        }
        // This keeps the promise that ASCII runs can be copied as they are; an EBCDIC page is
        // turned away here.
        if (byte < 0x80 && made->to_character[byte] != byte) return std::nullopt;
    }
    if (made->single_byte) made->reverse_table();
    return code_page{std::move(made)};
}

const code_page& active_code_page() {
    static const code_page active =
        code_page::named(std::to_string(::GetACP())).value_or(code_page{});
    return active;
}

const std::string& unknown_code_page_setting() {
    // Windows takes its page from the system, so there is no setting that could be unknown.
    static const std::string none;
    return none;
}

#else

namespace {

// Converts all of `in` in one call from a fresh state, appending to `out`; false where the
// conversion fails, leaves something unconverted, or is one that iconv counts irreversible.
bool convert(iconv_t conversion, std::string_view in, std::string& out, int* failed = nullptr) {
    ::iconv(conversion, nullptr, nullptr, nullptr, nullptr);
    // iconv's parameter is not const, though it does not write to the input.
    char* from = const_cast<char*>(in.data());
    std::size_t from_left = in.size();
    // Enough for the single characters passed here; longer output makes iconv fail, and so this
    // function.
    char buffer[32];
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = ::iconv(conversion, &from, &from_left, &to, &to_left);
    // errno is read at once, before another call can change it.
    if (failed != nullptr) *failed = done == static_cast<std::size_t>(-1) ? errno : 0;
    if (done != 0 || from_left != 0) return false;
    // Back to the initial state, where the encoding has states.
    if (::iconv(conversion, nullptr, nullptr, &to, &to_left) == static_cast<std::size_t>(-1))
        return false;
    // Reached only after full success, so `out` is untouched whenever false is returned.
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    return true;
}

}  // namespace

bool code_page::state::character_to_utf8(std::string_view bytes, std::string& out) {
    std::string utf8;
    if (!convert(to_utf8, bytes, utf8) || utf8.empty()) return false;
    out += utf8;
    return true;
}

bool code_page::state::character_from_utf8(std::string_view utf8, std::string& out) {
    return convert(from_utf8, utf8, out);
}

bool code_page::state::starts_longer(std::string_view bytes) {
    std::string ignored;
    int failed = 0;
    // EINVAL is iconv's report of input that ends inside a character; bytes that are plainly
    // invalid give EILSEQ and need no more bytes.
    return !convert(to_utf8, bytes, ignored, &failed) && failed == EINVAL;
}

std::optional<code_page> code_page::named(std::string_view name) {
    auto made = std::make_shared<state>();
    made->name = std::string{name};
    if (names_utf8(name)) {
        made->utf8 = true;
        return code_page{std::move(made)};
    }
    // In GNU iconv a slash introduces suffixes such as //TRANSLIT, which would approximate
    // characters instead of failing on them.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    made->to_utf8 = ::iconv_open("UTF-8", made->name.c_str());
    made->from_utf8 = ::iconv_open(made->name.c_str(), "UTF-8");
    if (made->to_utf8 == state::none() || made->from_utf8 == state::none()) return std::nullopt;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char one = static_cast<char>(byte);
        std::string utf8;
        int failed = 0;
        made->to_character[byte] = not_utf8;
        if (convert(made->to_utf8, {&one, 1}, utf8, &failed)) {
            std::size_t at = 0;
            // A byte that gives nothing, or more than one character, is taken as undefined.
            const char32_t character = utf8.empty() ? not_utf8 : next_utf8(utf8, at);
            if (at == utf8.size()) made->to_character[byte] = character;
        } else if (failed == EINVAL) {
            made->single_byte = false;  // a lead byte
        }
        // Also refuses encodings such as UTF-16, where one byte alone is incomplete and its entry
        // stays not_utf8.
        if (byte < 0x80 && made->to_character[byte] != byte) return std::nullopt;
    }
    if (made->single_byte) made->reverse_table();
    return code_page{std::move(made)};
}

namespace {

struct setting {
    code_page page;
    std::string unknown;
};

const setting& code_page_setting() {
    // The environment is read on the first call only; later changes to the variable have no
    // effect.
    static const setting found = [] {
        setting s;
        const char* name = std::getenv("MARLET_CODEPAGE");
        if (name == nullptr || *name == '\0') return s;
        if (auto page = code_page::named(name)) {
            s.page = std::move(*page);
        } else {
            // The page stays the default one, and the name is kept so that a caller can report it.
            s.unknown = name;
        }
        return s;
    }();
    return found;
}

}  // namespace

const code_page& active_code_page() {
    return code_page_setting().page;
}

const std::string& unknown_code_page_setting() {
    return code_page_setting().unknown;
}

#endif

bool code_page::is_utf8() const {
    return state_ != nullptr && state_->utf8;
}

const std::string& code_page::name() const {
    // Static, so that the reference returned stays valid where there is no state.
    static const std::string none;
    return state_ != nullptr ? state_->name : none;
}

// On Windows two aliases of one page agree, as both are stored as its number; elsewhere the names
// themselves must match but for case.
bool same_code_page(const code_page& a, const code_page& b) {
    if (a.byte_for_byte() || b.byte_for_byte()) return a.byte_for_byte() == b.byte_for_byte();
    return a.is_utf8() == b.is_utf8() && (a.is_utf8() || same_but_case(a.name(), b.name()));
}

// Gives the position of the first character that is invalid or absent from the page, with
// everything before it already appended to `out`, or npos when all was converted. Text for a page
// that keeps UTF-8 is passed on without being validated.
std::size_t code_page::from_utf8(std::string_view text, std::string& out) const {
    if (keeps_utf8()) {
        out += text;
        return std::string_view::npos;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t ascii_end = first_non_ascii(text, at);
        out.append(text.substr(at, ascii_end - at));
        at = ascii_end;
        if (at == text.size()) break;
        const std::size_t start = at;
        const char32_t character = next_utf8(text, at);
        if (character == not_utf8) return start;
        if (state_->single_byte) {
            const auto found = state_->from_character.find(character);
            if (found == state_->from_character.end()) return start;
            out += static_cast<char>(found->second);
        } else if (!state_->character_from_utf8(text.substr(start, at - start), out)) {
            return start;
        }
    }
    return std::string_view::npos;
}

// Does not stop at bad input: each undefined byte is handed to `undefined`, together with `out`,
// and conversion goes on after it.
void code_page::to_utf8(std::string_view bytes, std::string& out,
                        const undefined_byte& undefined) const {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The scan starts only at character boundaries, so a second byte in the ASCII range, such
        // as 5C in the Shift-JIS pair 95 5C, is not mistaken for a character.
        const std::size_t ascii_end = first_non_ascii(bytes, at);
        out.append(bytes.substr(at, ascii_end - at));
        at = ascii_end;
        if (at == bytes.size()) break;
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte_for_byte()) {
            undefined(out, byte);
            ++at;
        } else if (state_->utf8) {
            const std::size_t start = at;
            // A broken sequence is reported byte by byte: E2 82 followed by "A" gives two calls,
            // then the "A".
            if (next_utf8(bytes, at) == not_utf8) {
                undefined(out, byte);
            } else {
                out.append(bytes.substr(start, at - start));
            }
        } else if (state_->single_byte || state_->to_character[byte] != not_utf8) {
            if (state_->to_character[byte] == not_utf8) {
                undefined(out, byte);
            } else {
                append_utf8(out, state_->to_character[byte]);
            }
            ++at;
        } else {
            // A lead byte: the character is the shortest run of bytes from it that converts.
            std::size_t length = 1;
            // In page 932, 82 alone needs more, 82 A0 is complete and gives U+3042. The limit of
            // four bytes ends the search in any encoding.
            while (at + length < bytes.size() && length < 4 &&
                   state_->starts_longer(bytes.substr(at, length)))
                ++length;
            if (!state_->character_to_utf8(bytes.substr(at, length), out)) {
                undefined(out, byte);
                // Only the first byte is given up; those after it are read afresh, so a line end
                // behind a stray lead byte survives.
                length = 1;
            }
            at += length;
        }
    }
}

}  // namespace marlet
