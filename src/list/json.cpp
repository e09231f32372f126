#include "list/json.h"

#include "list/append.h"

namespace marlet {

namespace {

void append_json(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') continue;
        out.append(text.substr(plain, i - plain));
        if (byte == '"' || byte == '\\') {
            out += {'\\', text[i]};
        } else {
            out += {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 15]};
        }
        plain = i + 1;
    }
    out.append(text.substr(plain));
    out += '"';
}

// `"key": ` and the value; keys need no escaping.
template <class Number>
void append_field(std::string& out, std::string_view key, Number value) {
    out.append("\"").append(key).append("\": ");
    append_number(out, value);
}

void append_text_field(std::string& out, std::string_view key, std::string_view value) {
    out.append("\"").append(key).append("\": ");
    append_json(out, value);
}

void append_name_field(std::string& out, std::string_view key, std::string_view name) {
    out.append("\"").append(key).append("\": ");
    if (name.empty()) {
        out += "null";
    } else {
        append_json(out, name);
    }
}

void append_member(std::string& out, const member_record& m) {
    out += '{';
    append_text_field(out, "name", m.name);
    out += ", ";
    append_text_field(out, "struct_name", m.struct_name);
    out += ", ";
    append_text_field(out, "description", m.description);
    out += ", ";
    append_field(out, "display_format", m.display_format);
    out += ", ";
    append_name_field(out, "display_format_name", display_format_name(m.display_format));
    out += ", ";
    append_field(out, "max_length", m.max_length);
    out += ", ";
    append_field(out, "display", m.display);
    out += ", ";
    append_field(out, "linked", m.linked);
    out += ", ";
    append_field(out, "child", m.child);
    out += ", ";
    append_field(out, "member_kind", m.member_kind);
    out += ", ";
    append_name_field(out, "member_kind_name", member_kind_name(m.member_kind));
    out += ", ";
    append_field(out, "struct_ref", m.struct_ref);
    out += '}';
}

}  // namespace

std::string json_text(std::string_view text) {
    std::string out;
    append_json(out, text);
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
    append_text_field(out, "file", file_name);
    out += ",\n  ";
    append_field(out, "size", image.size());
    out += ",\n  ";
    append_field(out, "structure_count", header.structure_count);
    out += ",\n  ";
    append_field(out, "typedef_count", header.typedef_count);
    out += ",\n  \"structures\": [";
    for (std::size_t index = 0; index < check.blocks.size(); ++index) {
        const std::size_t block = check.blocks[index];
        const structure_record s = read_structure_record(image, block);
        out += index == 0 ? "\n    {" : ",\n    {";
        append_field(out, "index", index);
        out += ", ";
        append_field(out, "offset", block);
        out += ", ";
        append_text_field(out, "name", s.name);
        out += ", ";
        append_text_field(out, "description", s.description);
        out += ", ";
        append_field(out, "flag", s.structure_flag);
        out += ", ";
        append_field(out, "member_count", s.member_count);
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
    append_field(out, "trailing_bytes", image.size() - check.end);
    out += "\n}\n";
    sink(out);
}

}  // namespace marlet
