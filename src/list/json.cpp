#include "list/json.h"

#include <cstdio>

namespace marlet {

namespace {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        }
    }
    return out + "\"";
}

std::string json_name(std::string_view name) {
    return name.empty() ? "null" : json_string(name);
}

template <class Number>
std::string field(std::string_view key, Number value) {
    return json_string(key) + ": " + std::to_string(value);
}

std::string text_field(std::string_view key, std::string_view value) {
    return json_string(key) + ": " + json_string(value);
}

std::string member_json(const member_record& m) {
    return std::string{"{"} + text_field("name", m.name) + ", " +
           text_field("struct_name", m.struct_name) + ", " +
           text_field("description", m.description) + ", " +
           field("display_format", m.display_format) + ", " + json_string("display_format_name") +
           ": " + json_name(display_format_name(m.display_format)) + ", " +
           field("max_length", m.max_length) + ", " + field("display", m.display) + ", " +
           field("linked", m.linked) + ", " + field("child", m.child) + ", " +
           field("member_kind", m.member_kind) + ", " + json_string("member_kind_name") + ": " +
           json_name(member_kind_name(m.member_kind)) + ", " + field("struct_ref", m.struct_ref) +
           "}";
}

}  // namespace

std::string json_text(std::string_view text) {
    return json_string(text);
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
    std::string out = "{\n  " + text_field("file", file_name) + ",\n  " +
                      field("size", image.size()) + ",\n  " +
                      field("structure_count", header.structure_count) + ",\n  " +
                      field("typedef_count", header.typedef_count) + ",\n  \"structures\": [";
    for (std::size_t index = 0; index < check.blocks.size(); ++index) {
        const std::size_t block = check.blocks[index];
        const structure_record s = read_structure_record(image, block);
        out += index == 0 ? "\n" : ",\n";
        out += "    {" + field("index", index) + ", " + field("offset", block) + ", " +
               text_field("name", s.name) + ", " + text_field("description", s.description) + ", " +
               field("flag", s.structure_flag) + ", " + field("member_count", s.member_count) +
               ", \"members\": [";
        const auto count = static_cast<std::size_t>(s.member_count);
        for (std::size_t j = 0; j < count; ++j) {
            out += j == 0 ? "\n" : ",\n";
            out += "      " + member_json(read_member_record(image, member_offset(block, j)));
        }
        out += count == 0 ? "]}" : "\n    ]}";
        if (out.size() >= piece) {
            sink(out);
            out.clear();
        }
    }
    out += check.blocks.empty() ? "],\n  " : "\n  ],\n  ";
    out += field("trailing_bytes", image.size() - check.end) + "\n}\n";
    sink(out);
}

}  // namespace marlet
