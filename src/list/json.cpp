#include "list/json.h"

#include <type_traits>

#include "code_page.h"
#include "list/append.h"
#include "shown.h"

namespace marlet {

using namespace std::string_view_literals;

namespace {

constexpr char digits[] = "0123456789abcdef";

void append_unit(std::string& out, unsigned unit) {
    out += {'\\',
            'u',
            digits[(unit >> 12) & 15],
            digits[(unit >> 8) & 15],
            digits[(unit >> 4) & 15],
            digits[unit & 15]};
}

// Printable ASCII as itself, every other character as \uXXXX (two beyond U+FFFF), so that the
// document is ASCII whatever its texts hold.
void append_character(std::string& out, char32_t c) {
    if (c >= 0x20 && c < 0x7f) {
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<char>(c);
    } else if (c > 0xffff) {
        append_unit(out, 0xd800 + ((c - 0x10000) >> 10));
        append_unit(out, 0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
        append_unit(out, static_cast<unsigned>(c));
    }
}

// A byte a character: each byte as the character of its code.
void append_bytes(std::string& out, std::string_view text) {
    const std::size_t plain = plain_prefix(text, '"', '\\');
    out.append(text.substr(0, plain));
    for (const char c : text.substr(plain))
        append_character(out, static_cast<unsigned char>(c));
}

// A text from a file: the characters of the active code page; a byte that the code page leaves
// undefined (every byte above 0x7F where none is set) as the character of its code.
void append_json(std::string& out, std::string_view text) {
    out += '"';
    // Most texts are printable ASCII alone, which is itself in every code page.
    if (plain_prefix(text, '"', '\\') == text.size()) {
        out += text;
    } else if (first_non_ascii(text) == text.size()) {
        append_bytes(out, text);
    } else {
        for_each_character(
            text, [&](char32_t c) { append_character(out, c); },
            [&](unsigned char byte) { append_unit(out, byte); });
    }
    out += '"';
}

// The fields of one JSON object, `separator` between them; keys need no escaping.
class fields {
public:
    fields(std::string& out, std::string_view separator) : out_{out}, separator_{separator} {}

    template <class Number>
    fields& number(std::string_view key, Number value) {
        start(key);
        append_number(out_, value);
        return *this;
    }
    fields& text(std::string_view key, std::string_view value) {
        start(key);
        append_json(out_, value);
        return *this;
    }
    fields& file_name(std::string_view key, std::string_view value) {
        start(key);
        out_ += json_file_name(value);
        return *this;
    }
    // A name, or null where it is empty.
    fields& name(std::string_view key, std::string_view value) {
        if (!value.empty()) return text(key, value);
        start(key);
        out_ += "null";
        return *this;
    }

private:
    void start(std::string_view key) {
        if (!first_) out_ += separator_;
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\": "sv;
    }

    std::string& out_;
    std::string_view separator_;
    bool first_ = true;
};

// A text in quotes: as it is where it is plain, else by append_json.
void stage_json(staged_output& out, std::string_view text) {
    if (plain_prefix(text, '"', '\\') == text.size()) {
        out.put('"');
        out.put(text);
        out.put('"');
    } else {
        append_json(out.flush(), text);
    }
}

// A name, or null where it is empty.
void stage_name(staged_output& out, std::string_view name) {
    if (name.empty()) {
        out.put("null"sv);
    } else {
        stage_json(out, name);
    }
}

// The fields of a member in their order: {"name": ..., "struct_ref": N}.
void append_member(std::string& text, const member_record& m) {
    staged_output out{text};
    const auto field = [&](std::string_view key_with_separator, auto value) {
        out.put(key_with_separator);
        if constexpr (std::is_same_v<decltype(value), std::uint8_t>) {
            out.number(value);
        } else {
            stage_json(out, value);
        }
    };
    const auto name = [&](std::string_view key_with_separator, std::string_view value) {
        out.put(key_with_separator);
        stage_name(out, value);
    };
    field("{\"name\": "sv, m.name);
    field(", \"struct_name\": "sv, m.struct_name);
    field(", \"description\": "sv, m.description);
    field(", \"display_format\": "sv, m.display_format);
    name(", \"display_format_name\": "sv, display_format_name(m.display_format));
    field(", \"max_length\": "sv, m.max_length);
    field(", \"display\": "sv, m.display);
    field(", \"linked\": "sv, m.linked);
    field(", \"child\": "sv, m.child);
    field(", \"member_kind\": "sv, m.member_kind);
    name(", \"member_kind_name\": "sv, member_kind_name(m.member_kind));
    field(", \"struct_ref\": "sv, m.struct_ref);
    out.put('}');
}

}  // namespace

std::string json_text(std::string_view text) {
    std::string out;
    append_json(out, text);
    return out;
}

std::string json_file_name(std::string_view name) {
    std::string out = "\"";
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t start = at;
        const char32_t c = next_utf8(name, at);
        append_character(out, c == not_utf8 ? static_cast<unsigned char>(name[start]) : c);
    }
    out += '"';
    return out;
}

std::string json_listing(const_image_bytes image, const image_check& check,
                         std::string_view file_name) {
    std::string whole;
    json_listing(image, check, file_name, [&](std::string_view part) { whole += part; });
    return whole;
}

void json_listing(const_image_bytes image, const image_check& check, std::string_view file_name,
                  const std::function<void(std::string_view)>& sink) {
    constexpr std::size_t piece = 1 << 20;
    const file_header header = read_file_header(image);
    std::string out = "{\n  ";
    fields{out, ",\n  "}
        .file_name("file", file_name)
        .number("size", check.size)
        .number("structure_count", header.structure_count)
        .number("typedef_count", header.typedef_count);
    out += ",\n  \"structures\": [";
    for (std::size_t index = 0; index < check.blocks.size(); ++index) {
        const std::size_t block = check.blocks[index];
        const structure_record s = read_structure_record(image, block);
        out += index == 0 ? "\n    {" : ",\n    {";
        fields{out, ", "}
            .number("index", index)
            .number("offset", block)
            .text("name", s.name)
            .text("description", s.description)
            .number("flag", s.structure_flag)
            .number("member_count", s.member_count);
        out += ", \"members\": [";
        const auto count = static_cast<std::size_t>(s.member_count);
        for (std::size_t j = 0; j < count; ++j) {
            out += j == 0 ? "\n      " : ",\n      ";
            append_member(out, read_member_record(image, member_offset(block, j)));
        }
        out += count == 0 ? "]}" : "\n    ]}";
        if (out.size() >= piece) {
            sink(out);
            out.clear();
        }
    }
    out += check.blocks.empty() ? "],\n  " : "\n  ],\n  ";
    fields{out, ""}.number("trailing_bytes", check.size - check.end);
    out += "\n}\n";
    sink(out);
}

}  // namespace marlet
