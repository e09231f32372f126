#include "lsp/diagnose.h"

#include "lsp/text.h"

namespace marlet::lsp {

document_check check_document(std::string_view utf8_text, const std::string& edit_path,
                              const_image_bytes image, const image_check& checked,
                              const dry_run& run) {
    single_byte_text text = to_single_byte(utf8_text);
    if (text.unheld_line != 0) {
        // As marlet stops at such a line of an edit file saved as UTF-16, before it reads any.
        return {{{text.unheld_line, severity::error,
                  "Line " + std::to_string(text.unheld_line) + " of " + edit_path +
                      " holds a character that is not single-byte."}}};
    }
    document_check checked_now;
    std::vector<shown_finding>& shown = checked_now.findings;
    const auto found = [&](const check_finding& f) {
        shown.push_back({f.line == 0 ? 1 : f.line,
                         f.severity == "error" ? severity::error : severity::warning, f.message,
                         f.about_name ? f.suggestion : std::nullopt});
    };
    const dry_run lines_alone = [](const edit_table&, std::vector<difference>&) {
        return std::optional<failure>{};
    };
    const check_result result =
        check_edit_file(edit_path, std::move(text.bytes), text.ended_at_nul, image, checked, false,
                        found, run ? run : lines_alone);
    checked_now.ran = !result.malformed && !result.refused && result.status != 2;
    return checked_now;
}

}  // namespace marlet::lsp
